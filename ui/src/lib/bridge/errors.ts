export type ErrorKind =
  | "network"
  | "unauthorized"
  | "two_factor_required"
  | "api"
  | "rate_limited"
  | "keychain"
  | "io"
  | "integrity"
  | "microsoft"
  | "xbox"
  | "reauth_required"
  | "no_minecraft_account"
  | "not_found"
  | "conflict"
  | "invalid"
  | "game"
  | "cancelled"
  | "not_configured"
  | "internal";

export interface AppErrorFields {
  status?: number;
  code?: string;
  retry_after?: number;
}

/** Every failure of a command, whatever shape it arrived in. `message` is the user sentence. */
export class AppError extends Error {
  override readonly name = "AppError";
  readonly kind: ErrorKind;
  readonly status?: number;
  readonly code?: string;
  readonly retry_after?: number;

  constructor(kind: ErrorKind, message: string, fields: AppErrorFields = {}) {
    super(message);
    this.kind = kind;
    if (fields.status !== undefined) this.status = fields.status;
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.retry_after !== undefined) this.retry_after = fields.retry_after;
  }

  static from(failure: unknown): AppError {
    if (failure instanceof AppError) return failure;
    if (isRejectionObject(failure)) {
      // The native half writes absent members as null (retry_after) and an Xbox code as text;
      // keep only values of the documented types so screens can trust them.
      const { kind, message, status, code, retry_after } = failure;
      return new AppError(String(kind) as ErrorKind, String(message), {
        status: typeof status === "number" ? status : undefined,
        code: typeof code === "string" ? code : typeof code === "number" ? String(code) : undefined,
        retry_after: typeof retry_after === "number" ? retry_after : undefined,
      });
    }
    if (failure instanceof Error) return new AppError("internal", failure.message);
    return new AppError("internal", textOf(failure));
  }
}

function isRejectionObject(value: unknown): value is Record<string, unknown> & { kind: unknown; message: unknown } {
  return typeof value === "object" && value !== null && "kind" in value && "message" in value;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null && value.toString === Object.prototype.toString) {
    // A plain object would read "[object Object]", which tells the user nothing.
    try {
      return JSON.stringify(value);
    } catch {
      // a cycle: fall through to the generic text
    }
  }
  return String(value);
}
