/*
 * Picks client builds out of a release manifest for one platform. Each selection first narrows the
 * releases to the client product with the exact target and architecture, then ranks or lists what
 * is left. Choosing a build also checks that the winner can be installed, and reports a missing
 * build (not found) apart from a malformed one (integrity), a difference the channel status code
 * relies on. The functions keep no state and return copies, so results do not depend on the
 * manifest staying alive.
 */
#include "installer/client_build.h"

#include <array>

#include <fmt/format.h>

#include "fsutil/loose_version.h"

namespace vorn {

namespace {

constexpr std::string_view kClientProduct = "client";
// Order is preference, and the first stem is also the one named in the error when no executable is
// found.
constexpr std::array<std::string_view, 2> kExecutableStems = {"vorn", "vornclient"};
constexpr std::string_view kWindowsTarget = "windows";
constexpr std::string_view kWindowsExecutableSuffix = ".exe";

// "vorn" becomes "vorn.exe" for the target "windows" and stays "vorn" for others.
std::string executable_name(std::string_view stem, std::string_view target) {
    std::string name(stem);
    if (target == kWindowsTarget) name += kWindowsExecutableSuffix;
    return name;
}

bool is_client_for(const ManifestRelease& release, std::string_view target, std::string_view arch) {
    return release.product == kClientProduct && release.target == target && release.arch == arch;
}

// The version becomes a folder name under the builds folder.
bool usable_as_folder_name(std::string_view version) {
    // A separator or ".." could lead the path out of the builds folder. The test is for ".."
    // anywhere, so "1..2" is refused while "1.2" passes.
    return !version.empty() && version.find_first_of("/\\") == std::string_view::npos &&
           version.find("..") == std::string_view::npos;
}

}  // namespace

// Build 0.4 for Minecraft 1.21 ranks above build 0.5 for 1.20, as the builds' own versions count
// only on a tie. A missing Minecraft version is compared as an empty one.
std::strong_ordering compare_releases(const ManifestRelease& a, const ManifestRelease& b) {
    const auto by_minecraft = compare_loose_versions(parse_loose_version(a.minecraft_version.value_or("")),
                                                     parse_loose_version(b.minecraft_version.value_or("")));
    if (by_minecraft != std::strong_ordering::equal) return by_minecraft;
    return compare_loose_versions(parse_loose_version(a.version), parse_loose_version(b.version));
}

std::optional<std::string> find_client_executable(const ManifestRelease& release, std::string_view target) {
    // Stems are the outer loop, so "vorn" wins even if "vornclient" is listed earlier. The whole
    // path must match, so "bin/vorn" does not count.
    for (const auto stem : kExecutableStems) {
        const auto name = executable_name(stem, target);
        for (const auto& file : release.files) {
            if (file.path == name) return name;
        }
    }
    return std::nullopt;
}

Result<ClientBuild> choose_client_build(const ReleaseManifest& manifest, std::string_view target,
                                        std::string_view arch, const std::optional<std::string>& minecraft_version) {
    const ManifestRelease* best = nullptr;
    for (const auto& release : manifest.releases) {
        if (!is_client_for(release, target, arch)) continue;
        // The pin is compared as exact text, and a release without a Minecraft version never
        // matches it.
        if (minecraft_version && release.minecraft_version != *minecraft_version) continue;
        // Among equals the later listing wins.
        if (best == nullptr || compare_releases(*best, release) != std::strong_ordering::greater) best = &release;
    }
    if (best == nullptr) {
        if (minecraft_version) {
            return fail(AppError::not_found(fmt::format("No client build of Minecraft {} for {}-{} on {}",
                                                        *minecraft_version, target, arch, manifest.channel)));
        }
        return fail(AppError::not_found(fmt::format("No client build for {}-{} on {}", target, arch, manifest.channel)));
    }
    // These checks look at the winner alone: if it fails one, the call fails and does not fall
    // back to an older build.
    if (!usable_as_folder_name(best->version)) return fail(AppError::integrity("bad version in manifest"));
    // Without a pin, a release lacking a Minecraft version can still win; refusing it here keeps
    // the field in ClientBuild non-empty.
    if (!best->minecraft_version || best->minecraft_version->empty()) {
        return fail(AppError::integrity(fmt::format("client release {} has no minecraft_version", best->version)));
    }
    auto executable = find_client_executable(*best, target);
    if (!executable) {
        return fail(AppError::integrity(fmt::format("client release {} has no {}", best->version,
                                                    executable_name(kExecutableStems[0], target))));
    }
    return ClientBuild{best->version, *best->minecraft_version, best->files, std::move(*executable)};
}

std::optional<std::string> newest_client_version(const ReleaseManifest& manifest, std::string_view target,
                                                 std::string_view arch) {
    const ManifestRelease* newest = nullptr;
    for (const auto& release : manifest.releases) {
        if (!is_client_for(release, target, arch)) continue;
        const auto version = parse_loose_version(release.version);
        // Skipping unreadable versions here means `newest` always holds one that parses. Only a
        // strictly greater version replaces it, so among equals the earlier listing stays, unlike
        // in choose_client_build.
        if (!version.valid) continue;
        if (newest == nullptr ||
            compare_loose_versions(version, parse_loose_version(newest->version)) == std::strong_ordering::greater) {
            newest = &release;
        }
    }
    if (newest == nullptr) return std::nullopt;
    return newest->version;
}

std::vector<std::string> client_build_versions(const ReleaseManifest& manifest, std::string_view target,
                                               std::string_view arch) {
    std::vector<std::string> versions;
    for (const auto& release : manifest.releases) {
        if (!is_client_for(release, target, arch)) continue;
        // Each entry can serve as a pin for choose_client_build, which is how game_versions uses
        // the list after removing repeats.
        if (release.minecraft_version && !release.minecraft_version->empty())
            versions.push_back(*release.minecraft_version);
    }
    return versions;
}

}  // namespace vorn
