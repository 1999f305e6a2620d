import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import { AppError } from "./errors";
import { commandInvoker, type CommandPart } from "./invoke";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the command wrapper", () => {
  it("loads the command part once for calls started before it has loaded", async () => {
    const part = deferred<CommandPart>();
    const loadPart = vi.fn(() => part.promise);
    const invokeCommand = commandInvoker(loadPart);

    const calls = Promise.all([invokeCommand("app_info"), invokeCommand("settings_get")]);
    part.resolve({ invoke: async (cmd) => `answer of ${cmd}` });

    expect(await calls).toEqual(["answer of app_info", "answer of settings_get"]);
    await invokeCommand("app_info");
    expect(loadPart).toHaveBeenCalledTimes(1);
  });

  it("turns every rejection into an AppError and passes answers through unchanged", async () => {
    const answer = { version: "0.1.19" };
    const invokeCommand = commandInvoker(async () => ({
      invoke: async (cmd) => {
        if (cmd === "app_info") return answer;
        if (cmd === "update_install") throw { kind: "invalid", message: "Mock mode: the update was simulated" };
        throw `Command ${cmd} not found`;
      },
    }));

    expect(await invokeCommand("app_info")).toBe(answer);
    await expect(invokeCommand("update_install")).rejects.toSatisfy(
      (error) => error instanceof AppError && error.kind === "invalid",
    );
    await expect(invokeCommand("me_get")).rejects.toMatchObject({
      name: "AppError",
      kind: "internal",
      message: "Command me_get not found",
    });
  });

  it("keeps a failed load: every later call fails with the same error and nothing reloads", async () => {
    const loadPart = vi.fn(() => Promise.reject(new Error("Failed to fetch dynamically imported module")));
    const invokeCommand = commandInvoker(loadPart);

    const first = await invokeCommand("app_info").catch((error: unknown) => error);
    const second = await invokeCommand("app_info").catch((error: unknown) => error);

    expect(first).toMatchObject({ name: "AppError", kind: "internal" });
    expect(second).toBe(first);
    expect(loadPart).toHaveBeenCalledTimes(1);
  });
});

describe("invokeCommand", () => {
  it("inside the launcher's window runs the command through the shell, without an argument object when none is given", async () => {
    const fake = installFakeBridge({ app_info: () => ({ version: "0.1.19" }) });
    const { invokeCommand } = await import("./invoke");
    expect(await invokeCommand("app_info")).toEqual({ version: "0.1.19" });
    expect(fake.ipc.invoke).toHaveBeenCalledWith("app_info", undefined);
  });

  it("outside the launcher's window fails every call with the one fixed error", async () => {
    const { invokeCommand } = await import("./invoke");
    const first = await invokeCommand("app_info").catch((error: unknown) => error);
    const second = await invokeCommand("settings_get", {}).catch((error: unknown) => error);
    expect(first).toMatchObject({ name: "AppError", kind: "internal", message: "Not running inside the Vorn launcher" });
    expect(second).toBe(first);
  });
});
