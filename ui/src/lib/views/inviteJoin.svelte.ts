// Joining a friend's server from the bell: the selected profile starts with the server for this
// one launch. The invite stays until a game was started for it, so a join that did not happen
// (its failure is shown by the launch) can be tried again.
import { friendsStore, gameStore, profilesStore, type PendingInvite } from "../stores";
import { joinableServer } from "./friendServers";

export async function joinInvite(invite: PendingInvite): Promise<void> {
  const server = joinableServer(invite.server);
  if (server === null || !profilesStore.selected) return;
  if (await gameStore.quickJoin(server)) friendsStore.dismissInvite(invite.id);
}
