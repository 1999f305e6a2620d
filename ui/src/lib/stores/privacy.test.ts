import { afterEach, describe, expect, it } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";

afterEach(leavePage);

const refusal = (kind: string, message: string, extra: Record<string, unknown> = {}) => () => {
  throw { kind, message, ...extra };
};

async function start(commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const page = await freshPage({ auth_restore: () => ({ user: null, offline: false }), ...commands });
  await page.stores.authStore.init();
  return page;
}

describe("privacyStore", () => {
  const consents = (changes: Record<string, unknown> = {}) => ({
    policy_version: "3",
    ads_personalisation: false,
    analytics: false,
    marketing_emails: false,
    updated_at: null,
    personalised_ads_allowed: true,
    outdated: false,
    ...changes,
  });

  async function signedIn(commands: Record<string, CommandHandler> = {}) {
    const page = await start({
      auth_restore: () => ({ user: me({ over_16: true }), offline: false }),
      settings_get: () => ({ consent_prompt_answered: false }),
      ...commands,
    });
    await page.stores.settingsStore.load();
    return page;
  }

  it("keeps each answer of the load that arrives, ignoring a failure of the other", async () => {
    const page = await signedIn({ consents_get: refusal("network", "offline"), ads_config: () => ({ enabled: true, slots: [] }) });
    await page.stores.privacyStore.load();
    expect(page.stores.privacyStore.consents).toBeNull();
    expect(page.stores.privacyStore.ads).toEqual({ enabled: true, slots: [] });
    expect(page.stores.toastStore.items).toEqual([]);
  });

  it("saves under the stored policy version, or the privacy policy's when none is stored, then rereads the settings", async () => {
    const page = await signedIn({
      consents_get: () => consents({ policy_version: "" }),
      ads_config: () => null,
      legal_get: () => ({ kind: "privacy", version: "7", published_at: null, url: null, body_markdown: "" }),
      consents_set: () => consents({ policy_version: "7", analytics: true }),
    });
    const { privacyStore, settingsStore } = page.stores;
    await privacyStore.load();
    expect(privacyStore.promptNeeded).toBe(true);
    page.fake.commands.settings_get = () => ({ consent_prompt_answered: true });

    const choices = { ads_personalisation: true, analytics: true, marketing_emails: false };
    expect(await privacyStore.save(choices)).toBe(true);
    expect(await privacyStore.save(choices)).toBe(true);

    const sent = page.fake.calls.filter((call) => ["legal_get", "consents_set"].includes(call.cmd));
    expect(sent).toEqual([
      { cmd: "legal_get", args: { kind: "privacy" } },
      { cmd: "consents_set", args: { update: { ...choices, policy_version: "7" } } },
      { cmd: "consents_set", args: { update: { ...choices, policy_version: "7" } } },
    ]);
    expect(settingsStore.value?.consent_prompt_answered).toBe(true);
    expect(privacyStore.promptNeeded).toBe(false);
    expect(privacyStore.saving).toBe(false);
  });

  it("keeps the consents and answers false when a save fails", async () => {
    const page = await signedIn({
      consents_get: () => consents(),
      ads_config: () => null,
      consents_set: refusal("api", "Personalised ads need 16+", { code: "minor_no_personalised_ads" }),
    });
    const { privacyStore } = page.stores;
    await privacyStore.load();
    expect(await privacyStore.save({ ads_personalisation: true, analytics: false, marketing_emails: false })).toBe(false);
    expect(privacyStore.consents).toEqual(consents());
    expect(toastTitles(page, "error")).toEqual(["Personalised ads need 16+"]);
    expect(privacyStore.saving).toBe(false);
  });

  const slot = { id: "launcher_sidebar", enabled: true };
  it.each([
    { label: "none before the prompt is answered", answered: false, ads: { enabled: true, slots: [slot], frame_url: "https://ads" }, mode: "none" },
    { label: "none when switched off", answered: true, ads: { enabled: false, slots: [slot], frame_url: "https://ads" }, mode: "none" },
    { label: "none without the sidebar slot", answered: true, ads: { enabled: true, slots: [{ id: "other", enabled: true }], frame_url: "https://ads" }, mode: "none" },
    { label: "personalised with consent and over 16", answered: true, ads: { enabled: true, slots: [slot], frame_url: "https://ads" }, consent: true, mode: "network_personalised" },
    { label: "non-personalised without consent", answered: true, ads: { enabled: true, slots: [slot], frame_url: "https://ads" }, mode: "network_npa" },
    { label: "non-personalised for a minor who consented", answered: true, minor: true, ads: { enabled: true, slots: [slot], frame_url: "https://ads" }, consent: true, mode: "network_npa" },
    { label: "house ads without a frame", answered: true, ads: { enabled: true, slots: [slot], house_ads: [{ id: "h" }] }, mode: "house" },
    { label: "none without a frame or house ads", answered: true, ads: { enabled: true, slots: [slot], house_ads: [] }, mode: "none" },
  ])("chooses the ad mode: $label", async ({ answered, ads, consent = false, minor = false, mode }) => {
    const page = await signedIn({
      auth_restore: () => ({ user: me({ over_16: !minor }), offline: false }),
      settings_get: () => ({ consent_prompt_answered: answered }),
      consents_get: () => consents({ ads_personalisation: consent }),
      ads_config: () => ads,
    });
    await page.stores.privacyStore.load();
    expect(page.stores.privacyStore.adMode).toBe(mode);
  });
});
