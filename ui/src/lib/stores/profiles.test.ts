import { afterEach, describe, expect, it } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { defaultSettings, profile } from "../../test/fixtures";
import { freshPage, leavePage } from "../../test/freshPage";

afterEach(leavePage);

const A = profile({ id: "a", name: "A" });
const B = profile({
  id: "b",
  name: "B",
  minecraft_version: "26.2",
  env: { JAVA_OPTS: "-Xss4m" },
  last_played: 5,
  created_at: 7,
  resolved_game_dir: "/games/b",
  mod_count: 3,
});

async function start(commands: Record<string, CommandHandler> = {}, selected: string | null = null) {
  const page = await freshPage({
    settings_get: () => defaultSettings({ selected_profile: selected }),
    profiles_list: () => [A, B],
    ...commands,
  });
  await page.stores.settingsStore.load();
  await page.stores.profilesStore.load();
  return page;
}

describe("profilesStore", () => {
  it.each([
    { label: "the profile the settings name", selected: "b", shown: "b" },
    { label: "the first profile when the named one is gone", selected: "gone", shown: "a" },
    { label: "the first profile when none is named", selected: null, shown: "a" },
  ])("selects $label", async ({ selected, shown }) => {
    const page = await start({}, selected);
    expect(page.stores.profilesStore.selected?.id).toBe(shown);
  });

  it("sends only the editable fields of a profile when it changes one of them", async () => {
    const page = await start({ profile_update: (args) => ({ ...B, ...(args?.input as object) }) });
    await page.stores.profilesStore.retarget(B, { channel: "beta", minecraft_version: null });
    const sent = page.fake.calls.find((call) => call.cmd === "profile_update")!.args!;
    expect(sent.id).toBe("b");
    expect(sent.input).toEqual({
      name: "B",
      icon: "eye",
      channel: "beta",
      minecraft_version: null,
      game_dir: null,
      build_variant: "vanilla",
      width: 1280,
      height: 720,
      fullscreen: false,
      extra_args: "",
      env: { JAVA_OPTS: "-Xss4m" },
      memory_mb: null,
      quick_join: null,
      ui_mode: null,
    });
    // The answer takes the profile's place without a reload.
    expect(page.stores.profilesStore.byId("b")?.channel).toBe("beta");
    expect(page.fake.calls.filter((call) => call.cmd === "profiles_list").length).toBe(1);
  });

  it("adopts the settings a deletion answers and reloads, so the next profile becomes the selected one", async () => {
    let list = [A, B];
    const page = await start(
      {
        profiles_list: () => list,
        profile_delete: () => {
          list = [B];
          return defaultSettings({ selected_profile: null });
        },
      },
      "a",
    );
    await page.stores.profilesStore.remove("a", true);
    expect(page.fake.calls.find((call) => call.cmd === "profile_delete")?.args).toEqual({ id: "a", delete_files: true });
    expect(page.stores.profilesStore.selected?.id).toBe("b");
  });
});
