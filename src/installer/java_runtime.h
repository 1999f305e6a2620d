#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "installer/download_pool.h"
#include "installer/install_record.h"
#include "installer/installed_index.h"
#include "installer/vanilla_files.h"
#include "json/json_record.h"

namespace vorn {

struct AppState;

// Mojang's index of Java runtimes, below the version metadata host.
inline constexpr std::string_view kJavaRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
inline constexpr std::string_view kRuntimeMarkerFile = ".vorn-runtime";
inline constexpr std::string_view kServerJarFile = "server.jar";

// ---- the documents -------------------------------------------------------------------------------

struct ComponentEntry {
    Download manifest;
};

template <>
struct JsonRecord<ComponentEntry> {
    static constexpr std::string_view name = "ComponentEntry";
    static constexpr auto fields = std::make_tuple(required("manifest", &ComponentEntry::manifest));
};

struct RawDownloads {
    Download raw;
};

template <>
struct JsonRecord<RawDownloads> {
    static constexpr std::string_view name = "RawDownloads";
    static constexpr auto fields = std::make_tuple(required("raw", &RawDownloads::raw));
};

struct RawEntry {
    std::string type;
    std::optional<RawDownloads> downloads;
    std::optional<std::string> target;
    bool executable = false;
};

template <>
struct JsonRecord<RawEntry> {
    static constexpr std::string_view name = "RawEntry";
    static constexpr auto fields = std::make_tuple(
        required("type", &RawEntry::type), optional("downloads", &RawEntry::downloads),
        optional("target", &RawEntry::target), defaulted("executable", &RawEntry::executable));
};

// A path given twice keeps its later entry.
ReadStatus read_raw_entries(const JsonReadContext& ctx, const Json& in, std::map<std::string, RawEntry>& out);

struct RawManifest {
    std::map<std::string, RawEntry> files;
};

template <>
struct JsonRecord<RawManifest> {
    static constexpr std::string_view name = "RawManifest";
    static constexpr auto fields =
        std::make_tuple(required("files", &RawManifest::files).with_reader(&read_raw_entries));
};

// ---- the plan ------------------------------------------------------------------------------------

struct RuntimeFile {
    std::string path;
    std::string sha1;
    std::string url;
    std::uint64_t size = 0;
    bool executable = false;
};

struct RuntimeLink {
    std::string path;
    std::string target;
};

// A runtime manifest sorted by entry type, each list in ascending path order.
struct RuntimeFiles {
    std::vector<std::string> directories;
    std::vector<RuntimeFile> files;
    std::vector<RuntimeLink> links;
};

struct RuntimePlan {
    std::vector<DownloadItem> items;
    std::filesystem::path runtime_dir;
    RuntimeFiles files;
    std::filesystem::path java;
    std::string manifest_sha1;
    // Every file written anew, the marker too, as the install record vouches for none of them.
    bool written_anew = false;
};

// The paths the install records for singleplayer games.
struct SingleplayerFiles {
    std::optional<std::filesystem::path> java;
    std::optional<std::filesystem::path> server_jar;
    // The folders this install wrote or proved them in, with what it put there; none when the
    // previous paths are kept instead.
    std::vector<InstallTree> trees;
};

std::filesystem::path runtimes_dir(const std::filesystem::path& data_dir);

// Relative, without a root, a ":" or a ".." part ("/" and "\" both separate).
bool is_safe_relative_path(std::string_view text);

// The first entry's manifest of `component` for this platform.
Result<Download> parse_java_runtime_index(std::string_view index_text, std::string_view component);

Result<RuntimeFiles> list_java_runtime_files(std::string_view manifest_text);

// The shortest path that is, or ends in, the platform's Java program.
std::optional<std::string> find_java_exe(const std::vector<RuntimeFile>& files);

// The download of one Minecraft version's server jar and where it lands.
Result<std::pair<DownloadItem, std::filesystem::path>> server_jar_item(const std::filesystem::path& data_dir,
                                                                      std::string_view minecraft_version,
                                                                      const Download& server);

// Reads the index (or its copy on disk when Mojang cannot be reached), the component's manifest,
// and plans its files.
boost::asio::awaitable<Result<RuntimePlan>> prepare_java_runtime(MojangSource source, std::string component,
                                                                 std::filesystem::path data_dir);

// After the download: folders, links as file copies, program bits, then the marker. Blocking.
Result<void> materialize_runtime_files(const RuntimePlan& plan);

// What an install step needs to bring the singleplayer files into place.
struct SingleplayerRequest {
    std::string profile_id;
    std::optional<std::string> java_component;
    std::optional<Download> server;
    std::filesystem::path client_jar;
    std::optional<InstalledBuild> previous;
    unsigned limit = 1;
    // Every runtime file is hashed, whatever the runtime's marker says.
    bool verify = false;
    // What the install record vouched for before the install: a folder it does not vouch for has
    // every file proven by its hashes and written anew.
    RecordedTrees recorded;
};

// The Java runtime and the server jar. Fails only when cancelled: any other failure is reported on
// standard error and answered with the previous install's paths that still exist.
boost::asio::awaitable<Result<SingleplayerFiles>> install_singleplayer_files(AppState& st, MojangSource source,
                                                                             SingleplayerRequest request,
                                                                             std::shared_ptr<ProgressCounters> counters);

}  // namespace vorn
