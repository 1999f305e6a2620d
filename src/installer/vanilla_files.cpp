/*
 * Works out what must be downloaded for one Minecraft version by walking its JSON documents.
 * Control goes from the version manifest to the version document it points at, then to the asset
 * index named there, and ends in a list of asset objects plus the client jar. The manifest carries
 * the SHA-1 of the version document, and that document the SHA-1 of the index, so a hash is known
 * before the bytes it vouches for. Requests are awaited on the coroutine, while document files are
 * read and written on the source's blocking pool.
 */
#include "installer/vanilla_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "fsutil/file_hash.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "runtime/http_status.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A SHA-1 digest is 20 bytes, so 40 hex digits.
constexpr std::size_t kAssetHashLength = 40;
constexpr std::size_t kAssetFolderChars = 2;

// Names that become folder or file names under the shared folders.
bool safe_name(std::string_view text) {
    // ".." is refused anywhere in the text, not just as a whole name: "1.20.1" passes, "1..2" does
    // not.
    return !text.empty() && text.find_first_of("/\\") == std::string_view::npos &&
           text.find("..") == std::string_view::npos;
}

// Upper and lower case digits both pass. A hash that passes holds no separator or dot, so it can
// go into a path and a URL as it stands.
bool is_asset_hash(std::string_view hash) {
    return hash.size() == kAssetHashLength && std::ranges::all_of(hash, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool failed_status(std::uint16_t status) { return status >= 400 && status <= 599; }

// The status is kept in the failure as a number, because `document_host_unreachable` decides by it
// whether a kept copy may stand in.
HttpFailure status_failure(std::uint16_t status, std::string url) {
    return HttpFailure{HttpFailureClass::Other, http_status_text(status), std::move(url), status};
}

// One GET whose body is held whole; a 4xx or 5xx answer counts as a failure of the request.
asio::awaitable<std::expected<std::string, HttpFailure>> get_document(const MojangSource& source, std::string url) {
    // `url` is copied here, not moved, since a failed status below still has to name it.
    HttpRequest request = mojang_document_request(source, url);
    auto sent = co_await send_watched(source.http, std::move(request), source.cancel_requested, source.stall_limit);
    if (!sent.result) co_return std::unexpected(std::move(sent.result.error()));
    if (failed_status(sent.result->status)) co_return std::unexpected(status_failure(sent.result->status, url));
    co_return std::move(sent.result->body);
}

// The flag is optional: with a null pointer a request counts as never cancelled.
bool cancel_raised(const MojangSource& source) {
    return source.cancel_requested != nullptr && source.cancel_requested->load();
}

// A missing file and a failed read both give none; the caller answers either by downloading again.
std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

HttpRequest mojang_document_request(const MojangSource& source, std::string url) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = std::move(url);
    request.allow_plain_http = source.allow_plain_http;
    request.max_body_bytes = source.max_document_bytes;
    request.timeout = source.document_time_limit;
    return request;
}

// Status 0 stands for no answer at all. So 0, 404 and 503 give true, while a 200 whose body broke
// off gives false.
bool document_host_unreachable(const HttpFailure& failure) {
    return failure.answer_status == 0 || failed_status(failure.answer_status);
}

ReadStatus read_asset_objects(const JsonReadContext& ctx, const Json& in, std::map<std::string, AssetObject>& out) {
    if (!in.is_object()) return std::unexpected(invalid_type(in, "a map"));
    // Filled aside and moved over at the end, so `out` keeps its old content when an element fails
    // to read.
    std::map<std::string, AssetObject> objects;
    for (const auto& [name, element] : in.items()) {
        auto status = read_json_into(ctx, element, objects[name]);
        if (!status) return status;
    }
    out = std::move(objects);
    return {};
}

// The strings and the path are taken by value so that they live in the coroutine's frame across
// its suspensions. `source` still holds references, so its HTTP client and blocking pool must
// outlive the call.
asio::awaitable<Result<std::string>> download_checked_file(MojangSource source, std::string url, std::string sha1,
                                                           fs::path destination) {
    // The bytes that were hashed are the bytes used: a copy on disk is read once, then checked.
    auto read_cached = [destination, sha1]() -> std::optional<std::string> {
        auto bytes = read_whole(destination);
        if (!bytes || !hex_digests_equal(hash_bytes_hex(*bytes, HashKind::Sha1), sha1)) return std::nullopt;
        return bytes;
    };
    // Two layers: the outer tells whether the blocking task ran, the inner whether a matching copy
    // was found. Failing either one leads on to the download.
    auto cached = co_await run_blocking(source.blocking, std::move(read_cached));
    if (cached && *cached) co_return std::move(**cached);

    auto body = co_await get_document(source, url);
    // Asked before the failure is translated, so that a request ended by the user is reported as
    // cancelled and not as a network error. A body that did arrive is used even if the flag was
    // raised meanwhile.
    if (!body && cancel_raised(source)) co_return fail(AppError::cancelled());
    if (!body) co_return fail(error_from_http(body.error()));
    // Checked before anything is written, so a mismatch leaves whatever is at `destination`
    // untouched.
    if (!hex_digests_equal(hash_bytes_hex(*body, HashKind::Sha1), sha1))
        co_return fail(AppError::integrity(fmt::format("{} does not match Mojang's checksum", url)));

    // Through a temporary sibling and a rename, so that a write cut short never leaves a
    // half-written document where the next install looks for a cached one.
    auto write = [destination, bytes = *body]() -> Result<void> {
        std::error_code ec;
        if (destination.has_parent_path()) ec = create_private_directories(destination.parent_path());
        if (ec) return fail(error_from_io(ec));
        return write_file_atomic(destination, bytes);
    };
    // A failed write fails the whole call, even though the bytes in memory passed their check.
    auto written = co_await run_blocking(source.blocking, std::move(write));
    if (!written) co_return fail(written.error());
    co_return std::move(*body);
}

asio::awaitable<Result<VanillaPlan>> prepare_vanilla_files(MojangSource source, DataPaths paths,
                                                           std::string minecraft_version) {
    // The name becomes both a folder and a file name, so it is checked before any path is built:
    // "1.20.1" gives "1.20.1/1.20.1.json" below the versions folder.
    if (!safe_name(minecraft_version)) co_return fail(AppError::integrity("bad Minecraft version in manifest"));
    const fs::path version_dir = paths.versions_dir / minecraft_version;
    const fs::path version_json = version_dir / (minecraft_version + ".json");

    std::string version_bytes;
    std::string manifest_url = source.hosts.mojang_meta + std::string(kVersionManifestPath);
    auto manifest_body = co_await get_document(source, std::move(manifest_url));
    if (!manifest_body && cancel_raised(source)) co_return fail(AppError::cancelled());
    // The host did answer, but its answer broke off or ran past a bound: that ends the call
    // without looking for a kept copy.
    if (!manifest_body && !document_host_unreachable(manifest_body.error()))
        co_return fail(error_from_http(manifest_body.error()));
    if (!manifest_body) {
        std::error_code ec;
        // The link itself is looked at, not its target, so a dangling link counts as present and
        // fails at the read below.
        const bool cached = fs::exists(fs::symlink_status(version_json, ec)) && !ec;
        // With no copy to use, the network failure is what gets reported, not the missing file.
        if (!cached) co_return fail(error_from_http(manifest_body.error()));
        fmt::print(stderr, "[installer] piston-meta unreachable ({}); using cached version json\n",
                   manifest_body.error().description);
        // The document's SHA-1 comes from the manifest, which is not at hand here, so the file is
        // read directly instead of through `download_checked_file`. Read errors are returned, as
        // nothing is left to fall back on.
        auto read = [version_json]() -> Result<std::string> {
            std::ifstream in(version_json, std::ios::binary);
            if (!in) return fail(error_from_io(std::error_code(errno, std::system_category())));
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (in.bad()) return fail(error_from_io(std::make_error_code(std::errc::io_error)));
            return bytes;
        };
        auto bytes = co_await run_blocking(source.blocking, std::move(read));
        if (!bytes) co_return fail(bytes.error());
        version_bytes = std::move(*bytes);
    } else {
        auto manifest = read_json_text_as<VersionManifest>(*manifest_body);
        if (!manifest) {
            // A manifest that arrived but does not decode is an error of its own; the kept version
            // document is not tried.
            co_return fail(error_from_http(HttpFailure{HttpFailureClass::Decode, manifest.error(), ""}));
        }
        const auto found = std::ranges::find(manifest->versions, minecraft_version, &VersionRef::id);
        if (found == manifest->versions.end())
            co_return fail(AppError::not_found(fmt::format("Mojang has no Minecraft version {}", minecraft_version)));
        // This also leaves the copy on disk that the branch above reads when the host can't be
        // reached.
        auto bytes = co_await download_checked_file(source, found->url, found->sha1, version_json);
        if (!bytes) co_return fail(bytes.error());
        version_bytes = std::move(*bytes);
    }

    auto version = decode_json_text<VersionJson>(version_bytes);
    if (!version) co_return fail(version.error());
    const auto& index_ref = version->asset_index;
    if (!safe_name(index_ref.id)) co_return fail(AppError::integrity("bad asset index id"));
    const fs::path index_path = paths.assets_dir / "indexes" / (index_ref.id + ".json");
    // Also runs after the fallback above: an index already on disk that matches its SHA-1 needs no
    // request.
    auto index_bytes = co_await download_checked_file(source, index_ref.url, index_ref.sha1, index_path);
    if (!index_bytes) co_return fail(index_bytes.error());
    auto index = decode_json_text<AssetIndex>(*index_bytes);
    if (!index) co_return fail(index.error());

    VanillaPlan plan;
    std::unordered_set<std::string> taken;
    for (const auto& [name, object] : index->objects) {
        // Several asset names may share one object, which is planned once: two names with the same
        // hash give one item. A malformed hash is passed over before it reaches `taken`, and so
        // never becomes part of a path.
        if (!is_asset_hash(object.hash) || !taken.insert(object.hash).second) continue;
        // The first two digits name the folder, on the host and on disk alike: a hash starting
        // "ab12" lies in "ab". The length check above guarantees they exist.
        const std::string folder = object.hash.substr(0, kAssetFolderChars);
        DownloadItem item;
        item.hash_kind = HashKind::Sha1;
        item.expected_hash = object.hash;
        item.url = fmt::format("{}/{}/{}", source.hosts.mojang_resources, folder, object.hash);
        item.dest = paths.assets_dir / "objects" / folder / object.hash;
        item.size = object.size;
        // Set for objects, whose path carries their own hash; the jar below, under a fixed name,
        // has it cleared.
        item.accept_existing = true;
        plan.items.push_back(std::move(item));
    }

    const auto& client = version->downloads.client;
    DownloadItem jar;
    jar.hash_kind = HashKind::Sha1;
    jar.expected_hash = client.sha1;
    jar.url = client.url;
    jar.dest = version_dir / "client.jar";
    jar.size = client.size;
    jar.accept_existing = false;
    plan.items.push_back(std::move(jar));

    plan.asset_index = index_ref.id;
    plan.client_jar = version_dir / "client.jar";
    plan.client_sha1 = client.sha1;
    // Only named here; nothing is created or unpacked at this point.
    plan.resources_dir = version_dir / "resources";
    if (version->java_version) plan.java_component = version->java_version->component;
    // Copied field by field because the two types differ: an `Artifact` has an id, which is
    // dropped. Without a server entry the member stays empty.
    if (const auto& server = version->downloads.server) plan.server = Download{server->sha1, server->size, server->url};
    co_return plan;
}

}  // namespace vorn
