#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "fsutil/time.h"
#include "json/json_record.h"

namespace vorn {

struct AppState;

// One file of a client build as the release manifest lists it.
struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;
    bool executable = false;
};

template <>
struct JsonRecord<ManifestFile> {
    static constexpr std::string_view name = "ManifestFile";
    static constexpr auto fields = std::make_tuple(
        required("path", &ManifestFile::path), required("size", &ManifestFile::size),
        required("sha256", &ManifestFile::sha256), required("url", &ManifestFile::url),
        defaulted("executable", &ManifestFile::executable));
};

// One installed client build. Paths are kept as the text stored in installed.json.
struct InstalledBuild {
    std::string channel;
    std::string version;
    std::string minecraft_version;
    std::string asset_index;
    std::string dir;
    std::string executable;
    std::string resources_dir;
    std::vector<ManifestFile> files;
    std::uint64_t installed_at = 0;
    bool mock = false;
    std::optional<std::string> java;
    std::optional<std::string> server_jar;
};

template <>
struct JsonRecord<InstalledBuild> {
    static constexpr std::string_view name = "InstalledBuild";
    static constexpr auto fields = std::make_tuple(
        required("channel", &InstalledBuild::channel), required("version", &InstalledBuild::version),
        required("minecraft_version", &InstalledBuild::minecraft_version),
        required("asset_index", &InstalledBuild::asset_index), required("dir", &InstalledBuild::dir),
        required("executable", &InstalledBuild::executable), required("resources_dir", &InstalledBuild::resources_dir),
        defaulted("files", &InstalledBuild::files), required("installed_at", &InstalledBuild::installed_at),
        defaulted("mock", &InstalledBuild::mock), optional("java", &InstalledBuild::java),
        optional("server_jar", &InstalledBuild::server_jar));
};

ReadStatus read_installed_channels(const JsonReadContext& ctx, const Json& in,
                                   std::map<std::string, InstalledBuild>& out);

// The content of installed.json: the installed builds by index key, in key order, and per release
// channel the two rollback floors of its signed manifests: the newest build version an accepted
// manifest offered, and the newest `generated_at` time an accepted manifest carried (its text as
// signed), with the SHA-256 of that manifest's signed payload beside it, so that another manifest
// of the same time can be told apart. Files written before any of them was kept lack it; readers
// that do not know them skip them.
struct InstalledIndex {
    std::map<std::string, InstalledBuild> channels;
    std::map<std::string, std::string> newest_versions;
    std::map<std::string, std::string> newest_generated_at;
    std::map<std::string, std::string> newest_manifest_sha256;
};

template <>
struct JsonRecord<InstalledIndex> {
    static constexpr std::string_view name = "InstalledIndex";
    static constexpr auto fields = std::make_tuple(
        defaulted("channels", &InstalledIndex::channels).with_reader(&read_installed_channels),
        defaulted("newest_versions", &InstalledIndex::newest_versions),
        defaulted("newest_generated_at", &InstalledIndex::newest_generated_at),
        defaulted("newest_manifest_sha256", &InstalledIndex::newest_manifest_sha256));
};

// Reads the text of an installed.json file; the failure is the JSON layer's description.
std::expected<InstalledIndex, ReadError> installed_index_from_json(std::string_view text);

// Writes the whole index to `file` (stored form, atomically; parent folders created).
Result<void> write_installed_index(const std::filesystem::path& file, const InstalledIndex& index);

inline constexpr std::string_view kInstalledIndexFile = "installed.json";

// "{channel}" without a pinned Minecraft version (an empty pin is none), else
// "{channel}@{minecraft_version}"; neither part is escaped.
std::string build_key(std::string_view channel, const std::optional<std::string>& minecraft_version);

// Mock installs live beside real ones in one file, under "mock:{build key}".
std::string index_key(std::string_view build_key, bool mock);

// `data_dir`/installed.json, read afresh. A missing, unreadable or malformed file is an empty
// index: nothing counts as installed, and the next install rewrites it.
InstalledIndex load_installed_index(const std::filesystem::path& data_dir);

// The builds of `load_installed_index`.
std::map<std::string, InstalledBuild> load_installed_builds(const std::filesystem::path& data_dir);

// The newest build version the channel has been seen to publish: the one kept for it, or, when none
// is kept (a file written before it was), the newest real build installed from the channel. Only
// versions that read as numbers count: a text such as "v2.2.0" is never a floor.
std::optional<std::string> newest_accepted_version(const InstalledIndex& index, std::string_view channel);

// The newest `generated_at` time of the channel's accepted manifests, none when none is kept or the
// kept text does not read as a time.
std::optional<UtcInstant> newest_accepted_time(const InstalledIndex& index, std::string_view channel);

// The build recorded under `build_key` in the launcher's current mode, if any.
std::optional<InstalledBuild> find_installed_build(const AppState& st, std::string_view build_key);

// The version of the build installed for the channel and pinned Minecraft version, if any.
std::optional<std::string> installed_build_version(const AppState& st, std::string_view channel,
                                                   const std::optional<std::string>& minecraft_version);

}  // namespace vorn
