// The address of the advertising frame, and the sentence that explains why an ad shows.
import type { AdMode } from "../stores";

export const AD_SLOT_ID = "launcher_sidebar";
/** What the ad network's page may do inside its frame: run, open its own windows, nothing else. */
export const AD_FRAME_SANDBOX = "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox";

/**
 * Only an HTTPS address is ever loaded; the slot and the non-personalised flag replace whatever
 * the configured address carried under those names.
 */
export function adFrameAddress(frameUrl: string | null | undefined, mode: AdMode): string | null {
  if (!frameUrl?.startsWith("https://")) return null;
  let address: URL;
  try {
    address = new URL(frameUrl);
  } catch {
    return null;
  }
  address.searchParams.set("slot", AD_SLOT_ID);
  address.searchParams.set("npa", mode === "network_personalised" ? "0" : "1");
  return address.toString();
}

export function adReasonKey(mode: AdMode, over16: boolean | null | undefined): string {
  if (mode === "network_personalised") return "ads.reason_personalised";
  if (mode === "network_npa") return over16 === true ? "ads.reason_npa" : "ads.reason_minor";
  return "ads.reason_house";
}
