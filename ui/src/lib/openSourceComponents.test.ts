/// <reference types="node" />
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { openSourceComponents } from "./openSourceComponents";

// What each library the native build looks for (cmake/Dependencies.cmake) is listed as.
const LISTED_AS: Record<string, string[]> = {
  Boost: ["boost-asio", "boost-beast", "boost-url"],
  nlohmann_json: ["nlohmann-json"],
  fmt: ["fmt"],
  OpenSSL: ["openssl"],
  CURL: ["curl"],
  libsodium: ["libsodium"],
  libzip: ["libzip"],
  libbrotlienc: ["brotli"],
  libbrotlidec: ["brotli"],
  "glib-2.0": ["glib2.0"],
  "gio-2.0": ["glib2.0"],
  qrcodegencpp: ["qrcodegen"],
  "libsecret-1": ["libsecret"],
  "gtk+-3.0": ["gtk+3.0"],
  "webkit2gtk-4.1": ["webkit2gtk"],
  "dbusmenu-glib-0.4": ["libdbusmenu"],
  libnotify: ["libnotify"],
  libacl: ["acl"],
  blkid: ["libblkid"],
  // The tools that find the others, and the C library's threads.
  PkgConfig: [],
  Threads: [],
};

/** The libraries the launcher's build looks for, leaving out those only its tests and benchmarks use. */
function nativeLibraries(): string[] {
  const text = readFileSync(path.resolve(__dirname, "../../../cmake/Dependencies.cmake"), "utf8");
  const shipped = text.replace(/^if\(VORN_BUILD_(TESTS|BENCH)\)[\s\S]*?^endif\(\)/gm, "");
  const names: string[] = [];
  for (const [, name] of shipped.matchAll(/^find_package\((\S+)/gm)) names.push(name!);
  for (const [, modules] of shipped.matchAll(/^pkg_check_modules\(\S+ REQUIRED IMPORTED_TARGET ([^)]*)\)/gm)) {
    names.push(...modules!.split(/\s+/));
  }
  return names;
}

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

  it("names every library the native build links, and no other", () => {
    const found = nativeLibraries();
    expect(found).toContain("libnotify");
    expect(found.filter((name) => !(name in LISTED_AS)), "libraries the test does not know").toEqual([]);
    const wanted = new Set(found.flatMap((name) => LISTED_AS[name]!));
    const listed = openSourceComponents.filter((record) => record.source === "debian").map((record) => record.name);
    expect(listed.sort()).toEqual([...wanted].sort());
  });

  it("lists the page's packages first", () => {
    const sources = openSourceComponents.map((record) => record.source);
    expect(sources.indexOf("debian")).toBe(sources.lastIndexOf("npm") + 1);
  });
});
