import { translate } from "../i18n";

/** The text of a Microsoft sign-in's phase, as the native half reports it. */
export function signInPhaseText(phase: string): string {
  return translate(`accounts.status_${phase}`);
}
