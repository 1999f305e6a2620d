/*
 * Picks the version of a mod to install from what the catalogue offers, and finds the Minecraft
 * version to filter by. fetch_mod_versions gets the list and choose_mod_version ranks it,
 * preferring releases to newer pre-releases.
 */
#include "mods/mod_version_choice.h"

#include <algorithm>

#include "app/app_state.h"
#include "fsutil/loose_version.h"
#include "installer/channel_status.h"
#include "installer/installed_index.h"
#include "mods/version_requirement.h"

namespace vorn {

namespace {

constexpr std::string_view kModVersionsPath = "/mods/{}/versions";
constexpr std::string_view kBetaChannel = "beta";
constexpr std::string_view kAlphaChannel = "alpha";

// Missing information on either side counts as support: an unknown Minecraft version or an empty
// list filters nothing out.
bool supports_minecraft(const ModVersion& version, const std::optional<std::string>& minecraft_version) {
    if (!minecraft_version || version.game_versions.empty()) return true;
    return std::ranges::find(version.game_versions, *minecraft_version) != version.game_versions.end();
}

}  // namespace

// A version whose text does not parse counts as a release, unless its channel says otherwise.
bool is_release_version(const ModVersion& version) {
    if (version.channel == kBetaChannel || version.channel == kAlphaChannel) return false;
    const LooseVersion parsed = parse_loose_version(version.version);
    return !parsed.valid || !parsed.pre.has_value();
}

std::optional<ModVersion> choose_mod_version(std::vector<ModVersion> versions, const VersionRequirement& requirement,
                                             const std::optional<std::string>& minecraft_version,
                                             const std::optional<std::string>& exact) {
    // Parsed once up front; the order of equal versions stays the catalogue's.
    std::vector<std::pair<LooseVersion, std::size_t>> order;
    order.reserve(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) order.emplace_back(parse_loose_version(versions[i].version), i);
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) {
        // Greater than zero sorts the newest version first.
        return compare_loose_versions(a.first, b.first) > 0;
    });

    // An exact request skips the requirement, Minecraft and release checks. The text must be
    // identical, so `1.0` does not find `1.0.0`.
    if (exact) {
        for (const auto& [parsed, i] : order) {
            if (versions[i].version == *exact) return std::move(versions[i]);
        }
        return std::nullopt;
    }

    // Holds the newest fitting pre-release in case no release fits. Of 2.0.0 on the beta channel
    // and 1.9.0 as a release, 1.9.0 wins; without it, 2.0.0 is returned.
    std::optional<std::size_t> newest;
    for (const auto& [parsed, i] : order) {
        const ModVersion& candidate = versions[i];
        if (!supports_minecraft(candidate, minecraft_version) || !requirement_matches(requirement, candidate.version))
            continue;
        if (is_release_version(candidate)) return std::move(versions[i]);
        if (!newest) newest = i;
    }
    if (newest) return std::move(versions[*newest]);
    return std::nullopt;
}

boost::asio::awaitable<Result<std::vector<ModVersion>>> fetch_mod_versions(ApiClient& client, std::string slug) {
    auto path = service_path(kModVersionsPath, {slug});
    if (!path) co_return fail(std::move(path.error()));
    const ApiRequest request{
        .method = HttpMethod::Get,
        .path = std::move(*path),
        .bearer = std::nullopt,
        .extra_headers = {},
        .body = ApiBody::none(),
    };
    auto sent = co_await api_send(client, request);
    if (!sent) co_return fail(sent.error());
    co_return read_mod_versions(*sent);
}

// The profile's own setting comes first, then the build installed for its channel. An empty
// setting counts as none.
boost::asio::awaitable<std::optional<std::string>> profile_minecraft_version(AppState& st, const Profile& profile) {
    if (profile.minecraft_version && !profile.minecraft_version->empty()) co_return profile.minecraft_version;
    if (auto build = find_installed_build(st, profile.channel)) co_return build->minecraft_version;
    // What the channel publishes; an unreachable manifest only means the versions go unfiltered.
    auto pending = channel_status(st, profile.channel, std::nullopt);
    auto status = co_await std::move(pending);
    if (!status) co_return std::nullopt;
    co_return status->minecraft_version;
}

}  // namespace vorn
