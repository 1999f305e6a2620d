/** The invite to the community chat server, behind "Discord" and "Report a bug". */
export const COMMUNITY_INVITE_URL = "https://discord.gg/vornclient";
