export { appStore } from "./app.svelte";
export { toastStore, type Toast, type ToastAction, type ToastInput, type ToastKind } from "./toast.svelte";
export { settingsStore } from "./settings.svelte";
export { navViews, router, shopEnabled, type Location, type View } from "./router.svelte";
export { modalStore, type ConfirmOptions, type DialogComponent, type DialogEntry } from "./modal.svelte";
export { overlayStore, type OverlayName } from "./overlays.svelte";
export { updaterStore } from "./updater.svelte";
export { notificationsStore, type NotificationItem, type NotificationSources } from "./notifications.svelte";
export { newsStore } from "./news.svelte";
export { startApp } from "./start";
export { leftFolderSentence, showKeptMoveNotice } from "./dataMoveNotice";
export { setAsideSentence, showKeptSetAsides } from "./setAsideNotice";
export { mcAccountsStore, type SignInPhase } from "./mcAccounts.svelte";
export { authStore, type AuthScreenName, type AuthStatus, type PendingSignIn } from "./auth.svelte";
export { privacyStore, type AdMode, type ConsentChoices } from "./privacy.svelte";
export {
  DEFAULT_CHANNEL,
  DEFAULT_HEIGHT,
  DEFAULT_WIDTH,
  newProfileInput,
  profileIcons,
  profilesStore,
  profileToInput,
} from "./profiles.svelte";
export { appendLines, channelKey, gameStore, isFinalPhase, KEPT_LOG_LINES, PROGRESS_LINGER_MS } from "./game.svelte";
export { readServers, serverId, serversStore, SERVERS_STORAGE_KEY, type SavedServer } from "./servers.svelte";
export {
  friendsStore,
  compareFriends,
  type Friend,
  type FriendRequest,
  type FriendsConnection,
  type PendingInvite,
  type PresenceInfo,
  type UserSummary,
} from "./friends.svelte";
export { cosmeticsStore, cosmeticSlots, cosmeticSlotOf, type Cosmetic, type MyCosmetics } from "./cosmetics.svelte";
export { shopStore, type Entitlements } from "./shop.svelte";
export { modCategories, modSorts, modsStore, type ModCategory, type ModSort } from "./mods.svelte";
