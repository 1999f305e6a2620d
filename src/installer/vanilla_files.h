#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "app/data_paths.h"
#include "installer/download_pool.h"
#include "installer/watched_transfer.h"
#include "json/json_record.h"
#include "runtime/blocking.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

// Every Mojang document is read whole into memory (the version list, a version document, an asset
// index, the Java runtime index and its manifests). Both limits lie far above any real document,
// so that only a runaway answer meets them.
inline constexpr std::uint64_t kMaxMojangDocumentBytes = 64ULL * 1024 * 1024;
inline constexpr std::chrono::minutes kMojangDocumentTimeLimit{5};

// ---- Mojang's documents as the launcher reads them ---------------------------------------------

struct VersionRef {
    std::string id;
    std::string url;
    std::string sha1;
};

template <>
struct JsonRecord<VersionRef> {
    static constexpr std::string_view name = "VersionRef";
    static constexpr auto fields = std::make_tuple(required("id", &VersionRef::id), required("url", &VersionRef::url),
                                                   required("sha1", &VersionRef::sha1));
};

struct VersionManifest {
    std::vector<VersionRef> versions;
};

template <>
struct JsonRecord<VersionManifest> {
    static constexpr std::string_view name = "VersionManifest";
    static constexpr auto fields = std::make_tuple(required("versions", &VersionManifest::versions));
};

struct Artifact {
    std::string id;
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
};

template <>
struct JsonRecord<Artifact> {
    static constexpr std::string_view name = "Artifact";
    static constexpr auto fields =
        std::make_tuple(defaulted("id", &Artifact::id), required("sha1", &Artifact::sha1),
                        required("size", &Artifact::size), required("url", &Artifact::url));
};

struct Downloads {
    Artifact client;
    std::optional<Artifact> server;
};

template <>
struct JsonRecord<Downloads> {
    static constexpr std::string_view name = "Downloads";
    static constexpr auto fields =
        std::make_tuple(required("client", &Downloads::client), optional("server", &Downloads::server));
};

struct JavaVersion {
    std::string component;
};

template <>
struct JsonRecord<JavaVersion> {
    static constexpr std::string_view name = "JavaVersion";
    static constexpr auto fields = std::make_tuple(required("component", &JavaVersion::component));
};

struct VersionJson {
    Artifact asset_index;
    Downloads downloads;
    std::optional<JavaVersion> java_version;
};

template <>
struct JsonRecord<VersionJson> {
    static constexpr std::string_view name = "VersionJson";
    static constexpr auto fields =
        std::make_tuple(required("assetIndex", &VersionJson::asset_index),
                        required("downloads", &VersionJson::downloads), optional("javaVersion", &VersionJson::java_version));
};

struct AssetObject {
    std::string hash;
    std::uint64_t size = 0;
};

template <>
struct JsonRecord<AssetObject> {
    static constexpr std::string_view name = "AssetObject";
    static constexpr auto fields =
        std::make_tuple(required("hash", &AssetObject::hash), required("size", &AssetObject::size));
};

// An asset name given twice keeps its last object, as a hash map would.
ReadStatus read_asset_objects(const JsonReadContext& ctx, const Json& in, std::map<std::string, AssetObject>& out);

struct AssetIndex {
    std::map<std::string, AssetObject> objects;
};

template <>
struct JsonRecord<AssetIndex> {
    static constexpr std::string_view name = "AssetIndex";
    static constexpr auto fields =
        std::make_tuple(required("objects", &AssetIndex::objects).with_reader(&read_asset_objects));
};

// A file of the Java runtime documents.
struct Download {
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
};

template <>
struct JsonRecord<Download> {
    static constexpr std::string_view name = "Download";
    static constexpr auto fields = std::make_tuple(required("sha1", &Download::sha1), required("size", &Download::size),
                                                   required("url", &Download::url));
};

// ---- the plan ------------------------------------------------------------------------------------

// The Mojang side of one Minecraft version: the files for the download pass and what later steps
// need of the version document.
struct VanillaPlan {
    std::vector<DownloadItem> items;  // distinct asset objects, then the client jar
    std::string asset_index;
    std::filesystem::path client_jar;
    std::string client_sha1;
    std::filesystem::path resources_dir;
    std::optional<std::string> java_component;
    std::optional<Download> server;
};

// Where Mojang's files come from and how their requests are watched.
struct MojangSource {
    HttpClient& http;
    BlockingPool& blocking;
    // The version metadata host and the asset object host.
    ServiceHosts hosts;
    // Ends a waiting request at once when raised; may be null.
    const std::atomic<bool>* cancel_requested = nullptr;
    std::chrono::milliseconds stall_limit = kTransferStallLimit;
    // Plain "http://" only for a loopback test or benchmark mirror.
    bool allow_plain_http = false;
    // Bounds of one document read into memory: its size and the whole exchange.
    std::uint64_t max_document_bytes = kMaxMojangDocumentBytes;
    std::chrono::milliseconds document_time_limit = kMojangDocumentTimeLimit;
};

// A GET of one Mojang document to be held whole in memory, within the source's bounds.
HttpRequest mojang_document_request(const MojangSource& source, std::string url);

// Whether a failed document request lets a kept copy stand in: the host was not reached, or it
// answered with an error status. A good answer that broke off, or ran past its bound, does not.
bool document_host_unreachable(const HttpFailure& failure);

inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";

// Reads the version manifest, fetches and checks the version document and the asset index, and
// plans the asset objects and the client jar. When the manifest host cannot be reached, a version
// document kept from an earlier install stands in.
boost::asio::awaitable<Result<VanillaPlan>> prepare_vanilla_files(MojangSource source, DataPaths paths,
                                                                  std::string minecraft_version);

// One small Mojang document, SHA-1 checked: the copy on disk when it matches, else fetched,
// checked, and only then written (atomically) to `destination`.
boost::asio::awaitable<Result<std::string>> download_checked_file(MojangSource source, std::string url,
                                                                  std::string sha1, std::filesystem::path destination);

}  // namespace vorn
