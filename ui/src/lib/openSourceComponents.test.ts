/// <reference types="node" />
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { openSourceComponents } from "./openSourceComponents";

const lock = JSON.parse(readFileSync(path.resolve(__dirname, "../../package-lock.json"), "utf8")) as {
  packages: Record<string, { version: string; license?: string }>;
};

describe("openSourceComponents", () => {
  it("names the page's packages at the versions and licences the lock installs", () => {
    const page = openSourceComponents.filter((record) => record.source === "npm");
    for (const record of page) {
      const locked = lock.packages[`node_modules/${record.name}`];
      expect(locked, record.name).toBeDefined();
      expect({ version: record.version, license: record.license }, record.name).toEqual({
        version: locked!.version,
        license: locked!.license,
      });
    }
  });

  it("lists the page's packages first", () => {
    const sources = openSourceComponents.map((record) => record.source);
    expect(sources.indexOf("debian")).toBe(sources.lastIndexOf("npm") + 1);
  });
});
