import type { NotificationSources } from "../lib/stores";

export const state = $state({
  invites: [] as { id: number }[],
  incoming: [] as { id: string }[],
  modUpdates: 0,
});

export const sources: NotificationSources = {
  invites: () => state.invites,
  incomingRequests: () => state.incoming,
  modUpdateCount: () => state.modUpdates,
};
