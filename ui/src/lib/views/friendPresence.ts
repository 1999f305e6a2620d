// How a friend's presence reads on screen, and the confirmations before a friendship ends.
import { formatRelativeTime, translate } from "../i18n";
import { friendsStore, modalStore, type Friend, type PresenceInfo } from "../stores";

/** The line under a friend's name; the detail pane names other statuses by their own key. */
export function presenceLine(presence: PresenceInfo, detail = false): string {
  switch (presence.status) {
    case "in_game":
      return presence.server
        ? translate("presence.playing_on", { server: presence.server })
        : translate("presence.in_game");
    case "online":
    case "away":
      return translate(`presence.${presence.status}`);
    case "offline":
      break;
    default:
      if (detail) return translate(`presence.${presence.status}`);
  }
  return presence.since
    ? translate("presence.last_seen", { when: formatRelativeTime(presence.since) })
    : translate("presence.offline");
}

/** Answers whether the friend was removed. */
export async function confirmRemove(friend: Friend): Promise<boolean> {
  const sure = await modalStore.confirm({
    title: translate("friends.remove_title", { name: friend.display_name }),
    confirm: translate("friends.remove"),
    danger: true,
  });
  if (sure) await friendsStore.remove(friend);
  return sure;
}

/** Answers whether the friend was blocked. */
export async function confirmBlock(friend: Friend): Promise<boolean> {
  const sure = await modalStore.confirm({
    title: translate("friends.block_title", { name: friend.display_name }),
    body: translate("friends.block_body"),
    confirm: translate("friends.block"),
    danger: true,
  });
  if (sure) await friendsStore.block(friend, true);
  return sure;
}

/** Nothing is shown either way: the address is the user's to paste. */
export function copyServer(friend: Friend): void {
  const server = friend.presence.server;
  if (server) void navigator.clipboard?.writeText(server).catch(() => {});
}
