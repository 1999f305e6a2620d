/** The invite to the community chat server, behind "Discord" and "Report a bug". */
export const COMMUNITY_INVITE_URL = "https://discord.gg/vornclient";

/**
 * The public player counter, on the service's default host: it does not follow a configured API
 * base or mock mode.
 */
export const PLAYER_COUNT_URL = "https://api.vornclient.com/v1/stats/players";
