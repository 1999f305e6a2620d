// The shop view is switched off in this build; only the user's entitlements are kept, so that a
// sign-out leaves nothing of the previous user behind.

export interface VornPlusStatus {
  active: boolean;
  since: string | null;
  until: string | null;
  source: string | null;
}

export interface Entitlements {
  vorn_plus: VornPlusStatus;
  owned_cosmetics: string[];
}

function noEntitlements(): Entitlements {
  return { vorn_plus: { active: false, since: null, until: null, source: null }, owned_cosmetics: [] };
}

class ShopStore {
  entitlements = $state.raw<Entitlements>(noEntitlements());

  reset(): void {
    this.entitlements = noEntitlements();
  }
}

export const shopStore = new ShopStore();
