// What the locker shows, worked out from the catalogue, what the user owns and wears, the
// selected tab and the search: plain functions, so the rules can be checked without a screen.
import { cosmeticSlotOf, cosmeticSlots, type Cosmetic } from "../stores";

/** Slots whose worn items the preview draws as models or effects, in attaching order. */
const MODEL_SLOTS = ["wings", "hat", "halo", "ears", "back", "shoulder_pet", "aura", "trail"] as const;
/** Slots whose worn items appear as tiles over the preview when it cannot draw them. */
const BADGE_SLOTS = [...MODEL_SLOTS, "pet", "emote"] as const;

export type Worn = (slot: string) => Cosmetic | null;

export function ownedItems(catalog: readonly Cosmetic[], owns: (id: string) => boolean): Cosmetic[] {
  return catalog.filter((item) => owns(item.id));
}

/**
 * Slots with at least one owned item, in display order; every slot while none has one (nothing
 * owned, or only items of slots this launcher does not know).
 */
export function visibleSlots(owned: readonly Cosmetic[]): string[] {
  const used = new Set(owned.map(cosmeticSlotOf));
  const slots = cosmeticSlots.filter((slot) => used.has(slot));
  return slots.length === 0 ? [...cosmeticSlots] : slots;
}

export function shownItems(owned: readonly Cosmetic[], tab: string, search: string): Cosmetic[] {
  const needle = search.trim().toLowerCase();
  return owned.filter(
    (item) => cosmeticSlotOf(item) === tab && (needle === "" || item.name.toLowerCase().includes(needle)),
  );
}

export function slotCount(owned: readonly Cosmetic[], slot: string): number {
  return owned.filter((item) => cosmeticSlotOf(item) === slot).length;
}

export interface BackChoice {
  item: Cosmetic | null;
  as: "elytra" | "cape";
}

/**
 * Wings without a model of their own hang on the back as an elytra, where they would cover a
 * cape: they win only while the wings tab is open or no cape is worn.
 */
export function backItem(worn: Worn, tab: string): BackChoice {
  const wings = worn("wings");
  const cape = worn("cape");
  if (wings && !wings.model_url && (tab === "wings" || !cape)) return { item: wings, as: "elytra" };
  if (cape) return { item: cape, as: "cape" };
  return { item: null, as: "cape" };
}

function hasEffects(item: Cosmetic): boolean {
  const render = item.render as { effects?: unknown } | null | undefined;
  return Array.isArray(render?.effects) && render.effects.length > 0;
}

export function modelItems(worn: Worn): Cosmetic[] {
  return MODEL_SLOTS.map(worn).filter((item): item is Cosmetic => !!item && (!!item.model_url || hasEffects(item)));
}

/** Worn items that the preview cannot draw; pets and emotes always. */
export function badgeItems(worn: Worn, models: readonly Cosmetic[], back: Cosmetic | null): Cosmetic[] {
  return BADGE_SLOTS.map(worn).filter(
    (item): item is Cosmetic => !!item && !models.includes(item) && item !== back,
  );
}
