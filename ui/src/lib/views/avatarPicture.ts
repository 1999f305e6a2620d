// The profile picture's checks in the page: what is refused before anything is read or sent, and
// the texts for the service's refusals.
import { AppError } from "../bridge";
import type { TextKey } from "../i18n";

export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const AVATAR_ACCEPT = AVATAR_TYPES.join(",");
export const AVATAR_MAX_BYTES = 2 * 1024 * 1024;
export const AVATAR_MIN_SIDE = 16;

const TEXT_BY_CODE: Readonly<Record<string, TextKey>> = {
  avatar_unsupported_format: "settings.avatar_err_type",
  avatar_too_small: "settings.avatar_err_small",
  avatar_too_large: "settings.avatar_err_dims",
  avatar_invalid: "settings.avatar_err_read",
  avatar_storage_unavailable: "settings.avatar_err_unavailable",
  payload_too_large: "settings.avatar_err_size",
};

/** Why a file cannot be offered for upload before it is even looked at, or null. */
export function avatarFileProblem(file: { type: string; size: number }): TextKey | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(file.type)) return "settings.avatar_err_type";
  if (file.size > AVATAR_MAX_BYTES) return "settings.avatar_err_size";
  return null;
}

/** Why a loaded picture is refused, or null. */
export function avatarSizeProblem(width: number, height: number): TextKey | null {
  return width < AVATAR_MIN_SIDE || height < AVATAR_MIN_SIDE ? "settings.avatar_err_small" : null;
}

/** The text of a failed upload or removal: a text key for the refusals we explain, else the message. */
export function avatarFailureText(failure: unknown, translate: (key: TextKey) => string): string {
  const error = AppError.from(failure);
  const key = error.code === undefined ? undefined : TEXT_BY_CODE[error.code];
  if (key) return translate(key);
  if (error.kind === "rate_limited") return translate("settings.avatar_err_rate");
  return error.message;
}

/** Loads a picture file; resolves with its natural size, rejects when it is not a readable image. */
export function loadPicture(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error("not an image"));
    image.src = url;
  });
}

/** Reads a file as a data URL, reporting the share read while the total is known. */
export function readAsDataUrl(file: Blob, progress: (share: number) => void): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) progress(event.loaded / event.total);
    };
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}
