// A handle on the page's bridge and stores for the end-to-end rig, which drives the page in a
// browser and needs to call commands and read stores the screens do not show yet. Loaded only
// when the rig has marked the page before its scripts run; the launcher's window never does.
import { AppError, api, invokeCommand } from "./lib/bridge";
import {
  appStore,
  authStore,
  cosmeticsStore,
  friendsStore,
  gameStore,
  mcAccountsStore,
  modalStore,
  newsStore,
  privacyStore,
  profilesStore,
  router,
  settingsStore,
  toastStore,
  updaterStore,
} from "./lib/stores";

declare global {
  interface Window {
    __VORN_RIG__?: boolean;
    __vornRig?: typeof handle;
  }
}

const handle = {
  api,
  invokeCommand,
  AppError,
  stores: {
    appStore,
    settingsStore,
    updaterStore,
    newsStore,
    authStore,
    privacyStore,
    mcAccountsStore,
    profilesStore,
    gameStore,
    toastStore,
    modalStore,
    friendsStore,
    cosmeticsStore,
    router,
  },
};

window.__vornRig = handle;
