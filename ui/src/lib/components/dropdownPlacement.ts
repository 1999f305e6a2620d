// Where a dropdown's panel goes, given its trigger and the window. Kept apart from the component
// so the rules can be checked against plain numbers.

/** Distance the panel keeps from the window's edges. */
export const EDGE_MARGIN = 8;
/** The panel never gets less height than this, even where it then runs past the edge. */
export const MIN_PANEL_HEIGHT = 160;
/** Below this much room under the trigger, a bottom menu considers opening upwards. */
export const ROOM_BELOW_WANTED = 220;

export interface TriggerBox {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PlacementRequest {
  trigger: TriggerBox;
  viewport: { width: number; height: number };
  width: number;
  align: "start" | "end";
  placement: "top" | "bottom";
  gap: number;
}

export interface Placement {
  left: number;
  width: number;
  upwards: boolean;
  /** Upwards: distance of the panel's bottom edge from the window's bottom edge. */
  bottom: number | null;
  /** Downwards: distance of the panel's top edge from the window's top edge. */
  top: number | null;
  maxHeight: number;
}

export function placeDropdown({ trigger, viewport, width, align, placement, gap }: PlacementRequest): Placement {
  const w = Math.min(width, viewport.width - 2 * EDGE_MARGIN);
  const wanted = align === "end" ? trigger.right - w : trigger.left;
  const left = Math.max(EDGE_MARGIN, Math.min(wanted, viewport.width - w - EDGE_MARGIN));

  const below = viewport.height - trigger.bottom - gap - EDGE_MARGIN;
  const above = trigger.top - gap - EDGE_MARGIN;
  const upwards =
    placement === "top" ? above > MIN_PANEL_HEIGHT || above > below : below < ROOM_BELOW_WANTED && above > below;

  return upwards
    ? {
        left,
        width: w,
        upwards,
        bottom: viewport.height - trigger.top + gap,
        top: null,
        maxHeight: Math.max(MIN_PANEL_HEIGHT, above),
      }
    : { left, width: w, upwards, bottom: null, top: trigger.bottom + gap, maxHeight: Math.max(MIN_PANEL_HEIGHT, below) };
}
