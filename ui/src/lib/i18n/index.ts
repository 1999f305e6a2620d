export { languages, type Language, type TextKey } from "./languages";
export { localeStore } from "./locale.svelte";
export { translate, type TextParams } from "./translate";
export { formatBytes, formatCompact, formatDate, formatRelativeTime } from "./format";
