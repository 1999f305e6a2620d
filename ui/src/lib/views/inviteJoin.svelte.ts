// Joining a friend's server from the bell: the selected profile gets the server as its
// quick-join address for this one launch, and its own values back afterwards.
import { api } from "../bridge";
import { friendsStore, toastStore, type PendingInvite } from "../stores";
import { gameState, profilesState } from "./standIns.svelte";

export async function joinInvite(invite: PendingInvite): Promise<void> {
  const profile = profilesState.selected;
  if (!profile || !invite.server) return;
  const { id, ...values } = $state.snapshot(profile) as typeof profile;
  try {
    await api.profileUpdate(id, { ...values, quick_join: invite.server });
  } catch (failure) {
    toastStore.error(failure);
    return;
  }
  // The launch reports its own failures; the profile is put back in every case.
  await gameState.launch(id);
  try {
    await api.profileUpdate(id, values);
  } catch (failure) {
    toastStore.error(failure);
    return;
  }
  friendsStore.dismissInvite(invite.id);
}
