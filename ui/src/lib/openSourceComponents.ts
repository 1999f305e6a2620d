// The third-party components that ship inside the launcher, shown in the about section. The page's
// packages are those whose code or files end up in the built page (clsx comes with Svelte's
// runtime), from npm at the versions of the lock; the native half links Debian 12's packages,
// listed with the package version the build machine installs (scripts/install-deps).

export type ComponentSource = "npm" | "debian";

export interface OpenSourceComponent {
  name: string;
  version: string;
  /** SPDX licence expression. */
  license: string;
  source: ComponentSource;
}

export const openSourceComponents: readonly OpenSourceComponent[] = [
  { name: "@fontsource-variable/inter", version: "5.3.0", license: "OFL-1.1", source: "npm" },
  { name: "clsx", version: "2.1.1", license: "MIT", source: "npm" },
  { name: "svelte", version: "5.60.2", license: "MIT", source: "npm" },
  { name: "tailwindcss", version: "4.3.5", license: "MIT", source: "npm" },
  { name: "three", version: "0.187.0", license: "MIT", source: "npm" },
  { name: "libsodium", version: "1.0.18-1+deb12u1", license: "ISC", source: "debian" },
  { name: "libsecret", version: "0.20.5-3", license: "LGPL-2.1-or-later", source: "debian" },
  { name: "curl", version: "7.88.1-10+deb12u15", license: "curl", source: "debian" },
  { name: "openssl", version: "3.0.19-1~deb12u2", license: "Apache-2.0", source: "debian" },
  { name: "nlohmann-json", version: "3.11.2-2", license: "MIT", source: "debian" },
  { name: "fmt", version: "9.1.0+ds1-2", license: "MIT", source: "debian" },
  { name: "gtk+3.0", version: "3.24.38-2~deb12u3", license: "LGPL-2.1-or-later", source: "debian" },
  { name: "webkit2gtk", version: "2.50.6-1~deb12u2", license: "LGPL-2.1-or-later AND BSD-2-Clause", source: "debian" },
  { name: "glib2.0", version: "2.74.6-2+deb12u9", license: "LGPL-2.1-or-later", source: "debian" },
  {
    name: "libdbusmenu",
    version: "18.10.20180917~bzr492+repack1-3",
    license: "LGPL-2.1-only OR LGPL-3.0-only",
    source: "debian",
  },
  { name: "boost-asio", version: "1.81.0-5+deb12u1", license: "BSL-1.0", source: "debian" },
  { name: "boost-beast", version: "1.81.0-5+deb12u1", license: "BSL-1.0", source: "debian" },
  { name: "boost-url", version: "1.81.0-5+deb12u1", license: "BSL-1.0", source: "debian" },
  { name: "libzip", version: "1.7.3-1+b1", license: "BSD-3-Clause", source: "debian" },
  { name: "qrcodegen", version: "1.8.0-1.1", license: "MIT", source: "debian" },
  { name: "libnotify", version: "0.8.1-1", license: "LGPL-2.1-or-later", source: "debian" },
  { name: "brotli", version: "1.0.9-2+b6", license: "MIT", source: "debian" },
  { name: "acl", version: "2.3.1-3", license: "LGPL-2.1-or-later", source: "debian" },
  { name: "libblkid", version: "2.38.1-5+deb12u4", license: "LGPL-2.1-or-later", source: "debian" },
];
