// What stores and screens may use of the native half. Nothing else of the shell is reachable.
export { AppError, type ErrorKind } from "./errors";
export { inAppWindow } from "./host";
export { invokeCommand, NOT_IN_APP_MESSAGE } from "./invoke";
export { api, type Api } from "./api";
export { listenEvent, onFileDrop, type Unsubscribe } from "./subscriptions";
export {
  closeWindow,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  showAndFocusWindow,
  toggleMaximizeWindow,
  windowDragRegion,
} from "./windowControls";
export type * from "./types";
export type * from "./modTypes";
