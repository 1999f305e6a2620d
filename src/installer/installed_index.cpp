/*
 * Turns installed.json into an index of builds and back, and answers which build and version is
 * installed. The lookups by data folder read the file from disk at each call and work on their own
 * copy, so nothing is cached, and a changed index has to be written back whole. A build's key is
 * made in two steps, the channel with its pinned version and then the mock prefix.
 * find_installed_build adds that prefix itself, so it takes the plain build key.
 */
#include "installer/installed_index.h"

#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "fsutil/loose_version.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kPathNotText = "path contains invalid UTF-8 characters";

}  // namespace

// A build key given twice keeps its later entry, unlike other maps, where a repeat is an error:
// the file is only ever written by us, and a repeat there means an older entry was superseded.
ReadStatus read_installed_channels(const JsonReadContext& ctx, const Json& in,
                                   std::map<std::string, InstalledBuild>& out) {
    if (!in.is_object()) return std::unexpected(invalid_type(in, "a map"));
    // Filled aside and moved into `out` only at the end, so that an entry that does not read
    // leaves the caller's map as it was.
    std::map<std::string, InstalledBuild> items;
    for (const auto& [key, element] : in.items()) {
        auto status = read_json_into(ctx, element, items[key]);
        if (!status) return status;
    }
    out = std::move(items);
    return {};
}

std::expected<InstalledIndex, ReadError> installed_index_from_json(std::string_view text) {
    return read_json_text_as<InstalledIndex>(text);
}

Result<void> write_installed_index(const std::filesystem::path& file, const InstalledIndex& index) {
    if (file.has_parent_path()) {
        std::error_code ec;
        ec = create_private_directories(file.parent_path());
        if (ec) return fail(error_from_io(ec));
    }
    // The folders come from the file system, where a name is any bytes; the file holds only text.
    for (const auto& [key, build] : index.channels) {
        // One bad path fails the whole write before the file is touched, so the index on disk
        // stays as it was.
        for (const std::string* path : {&build.dir, &build.executable, &build.resources_dir}) {
            if (!is_valid_utf8(*path)) return fail(error_from_json(kPathNotText));
        }
        for (const std::optional<std::string>* path : {&build.java, &build.server_jar}) {
            if (*path && !is_valid_utf8(**path)) return fail(error_from_json(kPathNotText));
        }
    }
    return write_json_atomic(file, write_json(index));
}

std::string build_key(std::string_view channel, const std::optional<std::string>& minecraft_version) {
    std::string key(channel);
    if (minecraft_version && !minecraft_version->empty()) key += "@" + *minecraft_version;
    return key;
}

std::string index_key(std::string_view build_key, bool mock) {
    return mock ? "mock:" + std::string(build_key) : std::string(build_key);
}

InstalledIndex load_installed_index(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / kInstalledIndexFile, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    auto index = installed_index_from_json(text.str());
    if (!index) return {};
    return std::move(*index);
}

std::map<std::string, InstalledBuild> load_installed_builds(const std::filesystem::path& data_dir) {
    return load_installed_index(data_dir).channels;
}

std::optional<std::string> newest_accepted_version(const InstalledIndex& index, std::string_view channel) {
    // A kept version that does not parse is passed over rather than returned, and the search goes
    // on among the installed builds.
    if (auto kept = index.newest_versions.find(std::string(channel));
        kept != index.newest_versions.end() && parse_loose_version(kept->second).valid) {
        return kept->second;
    }
    std::optional<std::string> newest;
    for (const auto& [key, build] : index.channels) {
        // Mock builds share this map, and would otherwise raise the floor of the real channel.
        if (build.mock || build.channel != channel) continue;
        const auto version = parse_loose_version(build.version);
        if (!version.valid) continue;
        // `newest` only ever holds text that parsed, so it is parsed again here without a check.
        // Of equal versions the first in key order stays.
        if (!newest || compare_loose_versions(version, parse_loose_version(*newest)) == std::strong_ordering::greater)
            newest = build.version;
    }
    return newest;
}

std::optional<UtcInstant> newest_accepted_time(const InstalledIndex& index, std::string_view channel) {
    const auto kept = index.newest_generated_at.find(std::string(channel));
    if (kept == index.newest_generated_at.end()) return std::nullopt;
    return parse_utc_instant(kept->second);
}

std::optional<InstalledBuild> find_installed_build(const AppState& st, std::string_view build_key) {
    auto builds = load_installed_builds(st.paths.data_dir);
    // The mode is read at the moment of the call, so one build key can find the mock build now and
    // the real one after a switch.
    auto found = builds.find(index_key(build_key, st.api->mock_mode.load()));
    if (found == builds.end()) return std::nullopt;
    return std::move(found->second);
}

std::optional<std::string> installed_build_version(const AppState& st, std::string_view channel,
                                                   const std::optional<std::string>& minecraft_version) {
    auto build = find_installed_build(st, build_key(channel, minecraft_version));
    if (!build) return std::nullopt;
    return std::move(build->version);
}

}  // namespace vorn
