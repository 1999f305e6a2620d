import { afterEach, describe, expect, it } from "vitest";
import { defaultSettings } from "../../test/fixtures";
import { freshPage, leavePage } from "../../test/freshPage";

afterEach(leavePage);

async function openSection(loaded = true) {
  const page = await freshPage({ settings_get: () => defaultSettings({ language: "en", ui_scale: 100 }) });
  if (loaded) await page.stores.settingsStore.load();
  const { default: GeneralSection } = await import("./GeneralSection.svelte");
  const view = page.lib.render(GeneralSection);
  return { page, view };
}

describe("GeneralSection", () => {
  it("draws nothing until the settings are loaded", async () => {
    const { view } = await openSection(false);
    expect(view.container.textContent?.trim()).toBe("");
  });

  it("offers the system language first, then each language by its own name", async () => {
    const { page } = await openSection();
    const select = page.lib.screen.getByLabelText("Language") as HTMLSelectElement;
    expect(Array.from(select.options, (option) => option.text)).toEqual(["System default", "English", "Deutsch"]);
    expect(select.selectedOptions[0]?.text).toBe("English");
  });

  it("puts each choice into effect at once: scale as a number, language and motion as keys", async () => {
    const { page } = await openSection();
    const pick = (label: string, text: string) => {
      const select = page.lib.screen.getByLabelText(label) as HTMLSelectElement;
      const index = Array.from(select.options).findIndex((option) => option.text === text);
      return page.lib.fireEvent.change(select, { target: { value: String(index) } });
    };

    await pick("Text and interface size", "120%");
    await pick("Animations", "Reduce motion");
    await pick("Language", "Deutsch");

    expect(page.stores.settingsStore.value).toMatchObject({ ui_scale: 120, reduce_motion: "on", language: "de" });
    expect(document.documentElement.style.fontSize).toBe("120%");
    expect(document.documentElement.dataset.reduceMotion).toBe("true");
    // The section follows the language it just chose.
    expect(page.lib.screen.getByLabelText("Sprache")).toBeTruthy();
  });
});
