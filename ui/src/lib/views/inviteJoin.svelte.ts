// Joining a friend's server from the bell: the selected profile starts with the server as its
// quick-join address for this one launch and keeps its own values afterwards.
import { friendsStore, gameStore, profilesStore, type PendingInvite } from "../stores";

export async function joinInvite(invite: PendingInvite): Promise<void> {
  if (!invite.server || !profilesStore.selected) return;
  await gameStore.quickJoin(invite.server);
  friendsStore.dismissInvite(invite.id);
}
