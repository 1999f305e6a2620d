#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "installer/installed_index.h"
#include "installer/release_manifest.h"

namespace vorn {

// The one client build of a channel that the launcher installs or reports.
struct ClientBuild {
    std::string version;
    std::string minecraft_version;  // never empty
    std::vector<ManifestFile> files;
    std::string executable;  // the `path` of one of `files`
};

// Newer Minecraft version first decides, then the build's own version; both read loosely.
std::strong_ordering compare_releases(const ManifestRelease& a, const ManifestRelease& b);

// The name of the client program among the release's top-level files, or none.
std::optional<std::string> find_client_executable(const ManifestRelease& release, std::string_view target);

// The newest client build for the platform, optionally only builds of the pinned Minecraft version.
Result<ClientBuild> choose_client_build(const ReleaseManifest& manifest, std::string_view target,
                                        std::string_view arch, const std::optional<std::string>& minecraft_version);

// The highest build version among the platform's client builds whose version reads as numbers,
// whatever their Minecraft version; none when the manifest has no such build for the platform.
std::optional<std::string> newest_client_version(const ReleaseManifest& manifest, std::string_view target,
                                                 std::string_view arch);

// The Minecraft versions of the platform's client builds, in manifest order, repeats kept.
std::vector<std::string> client_build_versions(const ReleaseManifest& manifest, std::string_view target,
                                               std::string_view arch);

}  // namespace vorn
