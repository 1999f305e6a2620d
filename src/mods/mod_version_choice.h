#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "mods/mod_catalog.h"
#include "mods/mod_metadata.h"
#include "profiles/profile.h"

namespace vorn {

struct AppState;

// Whether a catalogue version counts as a release: no pre-release part in its version text and a
// channel other than "beta" and "alpha".
bool is_release_version(const ModVersion& version);

// Picks one version, newest first. An exact version text is taken as it stands, whatever else
// holds; otherwise the newest release among the versions that support the Minecraft version (an
// empty list supports every one) and satisfy the requirement, else the newest of them.
std::optional<ModVersion> choose_mod_version(std::vector<ModVersion> versions, const VersionRequirement& requirement,
                                             const std::optional<std::string>& minecraft_version,
                                             const std::optional<std::string>& exact);

// The published versions of a catalogue mod, in the catalogue's order; sent without the session.
boost::asio::awaitable<Result<std::vector<ModVersion>>> fetch_mod_versions(ApiClient& client, std::string slug);

// The Minecraft version the profile runs: its pin, else the installed build of its channel, else
// what the channel publishes. None when nothing tells; never fails.
boost::asio::awaitable<std::optional<std::string>> profile_minecraft_version(AppState& st, const Profile& profile);

}  // namespace vorn
