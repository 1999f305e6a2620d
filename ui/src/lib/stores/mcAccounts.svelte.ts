import { api, AppError, listenEvent, type McAccount } from "../bridge";
import { translate } from "../i18n";
import { appStore } from "./app.svelte";
import { authStore } from "./auth.svelte";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";

/** Where a Microsoft sign-in stands: "browser" until the native half reports the next step. */
export type SignInPhase = "browser" | "exchanging" | "xbox" | "done";

class McAccountsStore {
  /** The Minecraft accounts of the current mode, as `mc_accounts` lists them. */
  list = $state.raw<McAccount[]>([]);
  /** The phase of the running Microsoft sign-in, or null when none runs. */
  signIn = $state<string | null>(null);
  /** The uuid whose link or unlink is under way. */
  busy = $state<string | null>(null);
  gateSkipped = $state(false);
  /** What the last failed sign-in is told as; a cancelled one leaves none. */
  lastError = $state<string | null>(null);

  msAvailable = $derived(appStore.info !== null && (appStore.info.ms_configured || appStore.info.mock));
  selected = $derived(
    this.list.find((account) => account.uuid === settingsStore.value?.selected_account) ?? this.list[0] ?? null,
  );
  gateNeeded = $derived(this.msAvailable && this.selected === null && !this.gateSkipped);

  #listening = false;

  async init(): Promise<void> {
    if (!this.#listening) {
      this.#listening = true;
      // Only the sign-in this page started shows its phases; a late event after its end is dropped.
      await listenEvent<string>("ms://status", (phase) => {
        if (this.signIn !== null) this.signIn = phase;
      });
    }
    await this.load();
  }

  async load(): Promise<void> {
    this.list = await api.mcAccounts();
  }

  /** Sign-in is known to be impossible: not configured into this build, and not in mock mode. */
  get signInUnavailable(): boolean {
    const info = appStore.info;
    return info !== null && !info.ms_configured && !info.mock;
  }

  /**
   * Runs a Microsoft sign-in in the system browser; answers the added account, or null. One runs
   * at a time: the browser's answer comes back to one address, which a second would take over.
   */
  async add(): Promise<McAccount | null> {
    if (this.signInUnavailable) {
      toastStore.info(translate("accounts.not_configured"), translate("accounts.coming_soon_body"));
      return null;
    }
    if (this.signIn !== null) return null;
    this.signIn = "browser";
    this.lastError = null;
    try {
      const account = await api.mcAddAccount();
      // The account is stored by now; a failed reload must not report the sign-in as failed.
      await Promise.allSettled([this.load(), settingsStore.load()]);
      toastStore.success(translate("accounts.added", { name: account.name }));
      return account;
    } catch (failure) {
      const error = AppError.from(failure);
      // A Microsoft failure's message already begins with "Microsoft sign-in failed": said once.
      const told = error.kind === "microsoft" ? error.message : `${translate("accounts.add_failed")}: ${error.message}`;
      if (error.kind !== "cancelled") this.lastError = told;
      if (error.kind === "microsoft") toastStore.error(error);
      else toastStore.error(error, translate("accounts.add_failed"));
      return null;
    } finally {
      this.signIn = null;
    }
  }

  async cancelSignIn(): Promise<void> {
    try {
      await api.mcCancelSignIn();
    } finally {
      this.signIn = null;
    }
  }

  async select(uuid: string): Promise<void> {
    settingsStore.adopt(await api.mcSelectAccount(uuid));
  }

  async remove(uuid: string): Promise<void> {
    settingsStore.adopt(await api.mcRemoveAccount(uuid));
    await this.load();
  }

  async link(uuid: string): Promise<void> {
    this.busy = uuid;
    try {
      authStore.setUser(await api.mcLink(uuid));
      toastStore.success(translate("accounts.linked"));
    } catch (failure) {
      toastStore.error(failure, translate("accounts.link_failed"));
    } finally {
      this.busy = null;
    }
  }

  async unlink(uuid: string): Promise<void> {
    this.busy = uuid;
    try {
      authStore.setUser(await api.mcUnlink(uuid));
    } catch (failure) {
      toastStore.error(failure);
    } finally {
      this.busy = null;
    }
  }

  /** Brings the Microsoft gate back when no account can play. */
  requireSignIn(): void {
    this.gateSkipped = false;
  }

  isLinked(uuid: string): boolean {
    return authStore.user?.minecraft?.some((linked) => linked.uuid === uuid) ?? false;
  }
}

export const mcAccountsStore = new McAccountsStore();
