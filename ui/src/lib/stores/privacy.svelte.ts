import { api, type AdsConfig, type Consents } from "../bridge";
import { authStore } from "./auth.svelte";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";

export type AdMode = "none" | "house" | "network_npa" | "network_personalised";

/** The three choices a consent change sends. */
export interface ConsentChoices {
  ads_personalisation: boolean;
  analytics: boolean;
  marketing_emails: boolean;
}

const SIDEBAR_SLOT = "launcher_sidebar";

class PrivacyStore {
  consents = $state.raw<Consents | null>(null);
  ads = $state.raw<AdsConfig | null>(null);
  saving = $state(false);
  /** Whether the reads of `load` have been answered, each either way. */
  loaded = $state(false);

  promptNeeded = $derived(
    authStore.signedIn && settingsStore.value !== null && !settingsStore.value.consent_prompt_answered,
  );
  /**
   * The prompt is due and not yet answered, unless the consents could not be read (it then never
   * opens). What it covers takes no clicks meanwhile: a window that draws slowly can show the screen
   * under the prompt well before the prompt, and a click on it would land on the prompt unseen.
   */
  promptOutstanding = $derived(this.promptNeeded && !(this.loaded && this.consents === null));

  adMode: AdMode = $derived.by(() => {
    const ads = this.ads;
    const slot = ads?.slots?.find((candidate) => candidate.id === SIDEBAR_SLOT);
    if (!ads?.enabled || !settingsStore.value?.consent_prompt_answered || !slot?.enabled) return "none";
    if (ads.frame_url) {
      return this.consents?.ads_personalisation === true && authStore.user?.over_16 === true
        ? "network_personalised"
        : "network_npa";
    }
    return (ads.house_ads?.length ?? 0) > 0 ? "house" : "none";
  });

  /** Each answer that arrives is kept; a failure leaves its member as it was. */
  async load(): Promise<void> {
    await Promise.allSettled([
      api.consentsGet().then((consents) => (this.consents = consents)),
      api.adsConfig().then((ads) => (this.ads = ads)),
    ]);
    this.loaded = true;
  }

  /** Sends the choices under the current policy version; answers whether they were saved. */
  async save(choices: ConsentChoices): Promise<boolean> {
    this.saving = true;
    try {
      const known = this.consents?.policy_version;
      const policy_version = known ? known : (await api.legalGet("privacy")).version;
      this.consents = await api.consentsSet({ ...choices, policy_version });
      // The native half has recorded that the prompt is answered.
      await settingsStore.load();
      return true;
    } catch (failure) {
      toastStore.error(failure);
      return false;
    } finally {
      this.saving = false;
    }
  }
}

export const privacyStore = new PrivacyStore();
