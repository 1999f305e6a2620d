import { api } from "../bridge";
import type { Cosmetic as PreviewCosmetic } from "../player/cosmetic";
import { toastStore } from "./toast.svelte";

/** A cosmetic of the catalogue, as the locker and the 3D preview read it. */
export interface Cosmetic extends PreviewCosmetic {
  name: string;
  slot?: string | null;
  rarity?: string | null;
  preview_url?: string | null;
  description?: string | null;
}

export interface MyCosmetics {
  owned: string[];
  /** Slot to the id of the cosmetic worn there. */
  equipped: Record<string, string>;
}

/** The slots in the order the locker shows them. */
export const cosmeticSlots = [
  "cape",
  "wings",
  "hat",
  "halo",
  "ears",
  "back",
  "shoulder_pet",
  "aura",
  "trail",
  "emote",
  "pet",
] as const;

export type CosmeticSlot = (typeof cosmeticSlots)[number];

/** The slot an item occupies: its own when set; animated capes hang where capes do. */
export function cosmeticSlotOf(item: Pick<Cosmetic, "slot" | "kind">): string {
  if (item.slot) return item.slot;
  return item.kind === "animated_cape" ? "cape" : item.kind;
}

const NOTHING_OWNED: MyCosmetics = { owned: [], equipped: {} };

class CosmeticsStore {
  catalog = $state.raw<Cosmetic[]>([]);
  mine = $state.raw<MyCosmetics>(NOTHING_OWNED);
  loading = $state(true);
  saving = $state(false);

  #byId = $derived(new Map(this.catalog.map((item) => [item.id, item])));
  #owned = $derived(new Set(this.mine.owned));

  owns(id: string): boolean {
    return this.#owned.has(id);
  }

  /** The catalogue item worn in the slot; nothing when the slot is empty or its id is unknown. */
  equipped(slot: string): Cosmetic | null {
    const id = this.mine.equipped[slot];
    return id === undefined ? null : (this.#byId.get(id) ?? null);
  }

  isEquipped(item: Cosmetic): boolean {
    return this.mine.equipped[cosmeticSlotOf(item)] === item.id;
  }

  /** Forgets the user's locker, so the next signed-in user's is read afresh. */
  reset(): void {
    this.catalog = [];
    this.mine = NOTHING_OWNED;
    this.loading = true;
  }

  /** Both reads are applied together or not at all. */
  async load(): Promise<void> {
    try {
      const [catalog, mine] = await Promise.all([api.cosmeticsCatalog(), api.cosmeticsMine()]);
      this.catalog = catalog as Cosmetic[];
      this.mine = mine as MyCosmetics;
    } catch (failure) {
      toastStore.error(failure);
    } finally {
      this.loading = false;
    }
  }

  /**
   * Equips the item, or takes it off when it is worn. The screen shows the change at once; a
   * refusal puts back what was worn before. A click while a change is on its way is dropped.
   */
  async toggle(item: Cosmetic): Promise<void> {
    if (!this.owns(item.id) || this.saving) return;
    const slot = cosmeticSlotOf(item);
    const equipped = { ...this.mine.equipped };
    if (equipped[slot] === item.id) delete equipped[slot];
    else equipped[slot] = item.id;

    const before = this.mine;
    this.mine = { owned: before.owned, equipped };
    this.saving = true;
    try {
      this.mine = (await api.cosmeticsEquip(equipped)) as MyCosmetics;
    } catch (failure) {
      this.mine = before;
      toastStore.error(failure);
    } finally {
      this.saving = false;
    }
  }
}

export const cosmeticsStore = new CosmeticsStore();
