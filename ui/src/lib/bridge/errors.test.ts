import { describe, expect, it } from "vitest";
import { AppError } from "./errors";

describe("AppError.from", () => {
  it("returns an AppError as the very same object", () => {
    const error = new AppError("network", "Can't reach the Vorn servers (timeout)");
    expect(AppError.from(error)).toBe(error);
  });

  it.each([
    {
      label: "a rejection object keeps kind, message, status and code, and drops other keys",
      failure: { code: "email_not_verified", kind: "api", message: "Verify your email first", status: 403, extra: 1 },
      expected: { kind: "api", message: "Verify your email first", status: 403, code: "email_not_verified" },
    },
    {
      label: "a rate limit keeps its retry_after",
      failure: { kind: "rate_limited", message: "Too many attempts - try again in a moment", retry_after: 30 },
      expected: { kind: "rate_limited", message: "Too many attempts - try again in a moment", retry_after: 30 },
    },
    {
      label: "a rate limit without a known wait has no retry_after",
      failure: { kind: "rate_limited", message: "Too many attempts - try again in a moment", retry_after: null },
      expected: { kind: "rate_limited", message: "Too many attempts - try again in a moment" },
    },
    {
      label: "an Xbox error keeps its code as text",
      failure: { code: "2148916227", kind: "xbox", message: "This account is banned from Xbox Live" },
      expected: { kind: "xbox", message: "This account is banned from Xbox Live", code: "2148916227" },
    },
    {
      label: "a plain-text refusal of the shell is internal",
      failure: "Command me_get not found",
      expected: { kind: "internal", message: "Command me_get not found" },
    },
    {
      label: "an Error is internal with its message",
      failure: new TypeError("x is not a function"),
      expected: { kind: "internal", message: "x is not a function" },
    },
    {
      label: "an object without kind and message is internal with its JSON text",
      failure: { reason: "odd" },
      expected: { kind: "internal", message: '{"reason":"odd"}' },
    },
    {
      label: "undefined is internal with its text form",
      failure: undefined,
      expected: { kind: "internal", message: "undefined" },
    },
  ])("$label", ({ failure, expected }) => {
    const error = AppError.from(failure);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("AppError");
    expect({ ...pick(error) }).toEqual(expected);
  });
});

function pick(error: AppError) {
  const fields: Record<string, unknown> = { kind: error.kind, message: error.message };
  for (const key of ["status", "code", "retry_after"] as const) if (error[key] !== undefined) fields[key] = error[key];
  return fields;
}
