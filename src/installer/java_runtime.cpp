/*
 * Fetches the Java runtime and server jar that singleplayer needs, and lists the folders they fill
 * for the install record. install_singleplayer_files drives it: prepare_java_runtime goes from the
 * index to the component's manifest and on to a list of downloads, one download pass fetches these
 * together with the server jar, and materialize_runtime_files then adds the folders, program bits,
 * link copies and marker. The order matters, since each step builds on files the one before it
 * left on disk. A failure other than a cancel does not fail the install, which then falls back to
 * the files of the previous build that still exist.
 */
#include "installer/java_runtime.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "fsutil/file_bytes.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/unicode_text.h"
#include "installer/install_pipeline.h"
#include "installer/install_progress.h"
#include "installer/watched_transfer.h"
#include "platform/shell.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Mojang's key for this build's platform in the runtime index, and the Java program's path
// inside a runtime.
constexpr std::string_view kRuntimePlatform = kTargetOs;
constexpr std::string_view kJavaProgramSuffix = "bin/java";
constexpr std::size_t kSha1HexLength = 40;

using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<ComponentEntry>>>;

// Either letter case passes, since the digest is lowered when it becomes a download item.
bool is_hex_sha1(std::string_view text) {
    return text.size() == kSha1HexLength && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Only 4xx and 5xx count as failed. With another status the body goes on to the parser, which
// decides whether it is an index.
bool failed_status(std::uint16_t status) { return status >= 400 && status <= 599; }

// Whether `path` begins with `root`, part by part, both taken lexically.
bool lexically_within(const fs::path& path, const fs::path& root) {
    // Comparing part by part keeps /data/runtime-old from counting as inside /data/runtime, which
    // a comparison of the text would allow. Normalizing first folds "..", so /data/runtime/../x is
    // outside.
    const fs::path p = normalize_path_lexically(path);
    const fs::path r = normalize_path_lexically(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator of the root
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// Follows links, and takes an error, such as a folder that may not be read, as a file that is not
// there.
bool is_existing_file(const std::optional<std::string>& path) {
    if (!path) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(*path), ec);
}

// The index text: fetched and kept, or the kept copy when Mojang cannot be reached (an answer that
// breaks off is a failure, not an unreachable host). A fetched answer replaces the copy only once
// it reads as an index, so a broken answer never destroys the copy that a later offline install
// depends on.
asio::awaitable<Result<std::string>> runtime_index_text(const MojangSource& source, const fs::path& index_copy,
                                                        std::string_view component) {
    const std::string url = source.hosts.mojang_meta + std::string(kJavaRuntimeIndexPath);
    HttpRequest request = mojang_document_request(source, url);
    auto exchange = send_watched(source.http, std::move(request), nullptr, source.stall_limit);
    auto sent = co_await std::move(exchange);

    // Set both for a host that cannot be reached and for a 4xx or 5xx answer. Either leads to the
    // kept copy, with this text as the logged reason.
    std::optional<std::string> unreachable;
    if (!sent.result) {
        if (!document_host_unreachable(sent.result.error())) co_return fail(error_from_http(sent.result.error()));
        unreachable = sent.result.error().description;
    } else if (failed_status(sent.result->status)) {
        unreachable = fmt::format("HTTP status {}", sent.result->status);
    }
    if (unreachable) {
        std::error_code ec;
        // Looks at the entry itself, so a dangling link counts as a copy. What is then reported is
        // the error of reading it, not the network's.
        if (!fs::exists(fs::symlink_status(index_copy, ec))) {
            if (!sent.result) co_return fail(error_from_http(sent.result.error()));
            co_return fail(error_from_http(HttpFailure{HttpFailureClass::Other, *unreachable, ""}));
        }
        fmt::print(stderr, "[installer] java runtime index unreachable ({}); using cached copy\n", *unreachable);
        auto copy = read_file_bytes(index_copy);
        if (!copy) co_return fail(copy.error());
        co_return std::move(*copy);
    }

    std::string body = std::move(sent.result->body);
    // A well-formed index that merely lacks the component fails with not found rather than an
    // internal error, so it passes here and is kept. The caller meets that error when it parses
    // the text again.
    if (auto parsed = parse_java_runtime_index(body, component); !parsed && parsed.error().kind == ErrorKind::Internal) {
        co_return fail(parsed.error());
    }
    std::error_code ec;
    // Unlike a copy that cannot be written, a folder that cannot be made ends the fetch, because
    // the runtime itself goes below the same folder.
    ec = create_private_directories(index_copy.parent_path());
    if (ec) co_return fail(error_from_io(ec));
    // A copy that cannot be written only costs the offline fallback.
    (void)write_file_atomic(index_copy, body);
    co_return body;
}

// Each path is judged by itself, so a build can keep its Java program and lose its server jar.
// `trees` stays empty: this run wrote and proved nothing in those folders, so it has nothing to
// record for them.
SingleplayerFiles previous_paths(const std::optional<InstalledBuild>& previous) {
    SingleplayerFiles kept;
    if (!previous) return kept;
    if (is_existing_file(previous->java)) kept.java = fs::path(*previous->java);
    if (is_existing_file(previous->server_jar)) kept.server_jar = fs::path(*previous->server_jar);
    return kept;
}

}  // namespace

// A path listed twice keeps its later entry whole, since each element is read into a fresh
// RawEntry. `out` is replaced only once all entries have read.
ReadStatus read_raw_entries(const JsonReadContext& ctx, const Json& in, std::map<std::string, RawEntry>& out) {
    if (!in.is_object()) return std::unexpected(invalid_type(in, "a map"));
    std::map<std::string, RawEntry> entries;
    for (const auto& [path, element] : in.items()) {
        RawEntry entry;
        auto status = read_json_into(ctx, element, entry);
        if (!status) return status;
        entries[path] = std::move(entry);
    }
    out = std::move(entries);
    return {};
}

fs::path runtimes_dir(const fs::path& data_dir) { return data_dir / "shared" / "runtimes"; }

// Both kinds of slash separate parts on any platform, and a colon is refused because it can name a
// drive or a stream on Windows. Only a whole ".." part is refused: "a/../b" fails, while "a..b/c"
// passes. Empty and "." parts are let through, so "bin//java" is accepted.
bool is_safe_relative_path(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
    if (text.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("/\\", start);
        if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A missing platform, a missing component and an empty list of entries all end in the same
// not-found error. Where several entries are listed, the first one is taken.
Result<Download> parse_java_runtime_index(std::string_view index_text, std::string_view component) {
    auto index = decode_json_text<RuntimeIndex>(index_text);
    if (!index) return fail(index.error());
    const auto platform = index->find(std::string(kRuntimePlatform));
    if (platform != index->end()) {
        const auto entries = platform->second.find(std::string(component));
        if (entries != platform->second.end() && !entries->second.empty()) return entries->second.front().manifest;
    }
    return fail(AppError::not_found(fmt::format("Mojang has no Java runtime {} for {}", component, kRuntimePlatform)));
}

// One bad entry refuses the whole manifest, so that a runtime is never installed with a part
// silently left out here. Link targets are taken as they stand and judged in
// materialize_runtime_files, which knows the folder they are relative to.
Result<RuntimeFiles> list_java_runtime_files(std::string_view manifest_text) {
    auto manifest = decode_json_text<RawManifest>(manifest_text);
    if (!manifest) return fail(manifest.error());
    RuntimeFiles out;
    for (auto& [path, entry] : manifest->files) {
        if (!is_safe_relative_path(path))
            return fail(AppError::integrity(fmt::format("unsafe path in Java runtime manifest: {}", path)));
        if (entry.type == "directory") {
            out.directories.push_back(path);
        } else if (entry.type == "file") {
            if (!entry.downloads) return fail(AppError::integrity(fmt::format("Java runtime file {} has no download", path)));
            const Download& raw = entry.downloads->raw;
            if (!is_hex_sha1(raw.sha1)) return fail(AppError::integrity(fmt::format("bad checksum for {}", path)));
            out.files.push_back(RuntimeFile{path, raw.sha1, raw.url, raw.size, entry.executable});
        } else if (entry.type == "link") {
            if (!entry.target) return fail(AppError::integrity(fmt::format("Java runtime link {} has no target", path)));
            out.links.push_back(RuntimeLink{path, *entry.target});
        } else {
            return fail(AppError::integrity(fmt::format("unknown entry type {} in Java runtime manifest", entry.type)));
        }
    }
    return out;
}

// The shortest path wins, as the program nearest the top: of "bin/java" (8 characters) and
// "jre/bin/java" (12) the first is taken. Of two equally long paths the earlier one stays.
std::optional<std::string> find_java_exe(const std::vector<RuntimeFile>& files) {
    // The leading slash makes "bin" a whole folder name, so "sbin/java" does not match.
    const std::string nested = fmt::format("/{}", kJavaProgramSuffix);
    const RuntimeFile* best = nullptr;
    for (const auto& file : files) {
        const bool candidate = file.path == kJavaProgramSuffix || file.path.ends_with(nested);
        if (candidate && (best == nullptr || file.path.size() < best->path.size())) best = &file;
    }
    if (best == nullptr) return std::nullopt;
    return best->path;
}

Result<std::pair<DownloadItem, fs::path>> server_jar_item(const fs::path& data_dir, std::string_view minecraft_version,
                                                          const Download& server) {
    // The version becomes one folder name below the servers, so it may hold no separator. This is
    // stricter than is_safe_relative_path: ".." is refused anywhere in the text, so "1..2" fails
    // too.
    if (minecraft_version.empty() || minecraft_version.find_first_of("/\\") != std::string_view::npos ||
        minecraft_version.find("..") != std::string_view::npos) {
        return fail(AppError::integrity("bad Minecraft version"));
    }
    fs::path jar = data_dir / "shared" / "servers" / fs::path(std::string(minecraft_version)) / kServerJarFile;
    DownloadItem item;
    item.hash_kind = HashKind::Sha1;
    item.expected_hash = ascii_lower(server.sha1);
    item.url = server.url;
    item.dest = jar;
    item.size = server.size;
    // The jar has no marker beside it that could vouch for a copy already in place, as the
    // runtime's files have.
    item.accept_existing = false;
    return std::pair{std::move(item), std::move(jar)};
}

// The arguments are taken by value because the coroutine uses them after it has been suspended,
// when a caller's own objects might be gone.
asio::awaitable<Result<RuntimePlan>> prepare_java_runtime(MojangSource source, std::string component, fs::path data_dir) {
    // The component names both a folder and a JSON file in the runtimes folder, so it must be a
    // single path part.
    if (!is_safe_relative_path(component) || component.find_first_of("/\\") != std::string::npos)
        co_return fail(AppError::integrity("bad Java runtime component"));
    const fs::path runtimes = runtimes_dir(data_dir);

    auto index_text = co_await runtime_index_text(source, runtimes / "all.json", component);
    if (!index_text) co_return fail(index_text.error());
    auto manifest_ref = parse_java_runtime_index(*index_text, component);
    if (!manifest_ref) co_return fail(manifest_ref.error());

    // The runtime's requests are not cancelled half-way: only the download pass looks at the flag.
    MojangSource uncancelled = source;
    uncancelled.cancel_requested = nullptr;
    auto pending = download_checked_file(uncancelled, manifest_ref->url, manifest_ref->sha1, runtimes / (component + ".json"));
    auto manifest_text = co_await std::move(pending);
    if (!manifest_text) co_return fail(manifest_text.error());
    auto files = list_java_runtime_files(*manifest_text);
    if (!files) co_return fail(files.error());

    RuntimePlan plan;
    plan.runtime_dir = runtimes / component;
    plan.manifest_sha1 = manifest_ref->sha1;
    // The marker holds the SHA-1 of the manifest the folder was last completed from. The same
    // digest means the same list of files, so those in place may be accepted. A missing or
    // unreadable marker, or one of another manifest, means that none is.
    auto marker = read_file_bytes(plan.runtime_dir / kRuntimeMarkerFile);
    const bool marker_matches = marker && trim_unicode(*marker) == plan.manifest_sha1;

    for (const auto& file : files->files) {
        auto dest = safe_join(plan.runtime_dir, file.path);
        if (!dest) co_return fail(dest.error());
        DownloadItem item;
        item.hash_kind = HashKind::Sha1;
        item.expected_hash = ascii_lower(file.sha1);
        item.url = file.url;
        item.dest = std::move(*dest);
        item.size = file.size;
        item.accept_existing = marker_matches;
        plan.items.push_back(std::move(item));
    }
    // Checked before any of the runtime's files are fetched, so a manifest without a program to
    // launch costs no large download.
    auto java_path = find_java_exe(files->files);
    if (!java_path) co_return fail(AppError::integrity(fmt::format("Java runtime {} has no java executable", component)));
    auto java = safe_join(plan.runtime_dir, *java_path);
    if (!java) co_return fail(java.error());
    plan.java = std::move(*java);
    plan.files = std::move(*files);
    co_return plan;
}

// Must run after the download pass, as the program bits and the link copies need the files in
// place. It can run again over a finished runtime: bits already right are left alone, while a link
// whose target is a regular file is copied anew each time.
Result<void> materialize_runtime_files(const RuntimePlan& plan) {
    std::error_code ec;
    for (const auto& folder : plan.files.directories) {
        auto joined = safe_join(plan.runtime_dir, folder);
        if (!joined) return fail(joined.error());
        ec = create_private_directories(*joined);
        if (ec) return fail(error_from_io(ec));
    }
    // The game runs these directly; the download pool writes every file without the program bits.
    for (const auto& file : plan.files.files) {
        if (!file.executable) continue;
        auto joined = safe_join(plan.runtime_dir, file.path);
        if (!joined) return fail(joined.error());
        // Bits already right are left alone, so that the file's change time stays the recorded one.
        const auto wanted = fs::perms(private_mode(kPrivateProgramMode));
        // When the lookup fails, the permission change is tried all the same, and its error is the
        // one reported.
        if (fs::symlink_status(*joined, ec).permissions() == wanted && !ec) continue;
        ec.clear();
        fs::permissions(*joined, wanted, fs::perm_options::replace, ec);
        if (ec) return fail(error_from_io(ec));
    }
    for (const auto& link : plan.files.links) {
        auto link_path = safe_join(plan.runtime_dir, link.path);
        if (!link_path) return fail(link_path.error());
        // A target is relative to the folder holding the link. From bin/libx, "../lib/libx" gives
        // lib/libx inside the runtime, while "../../libx" climbs out and is refused. An absolute
        // target replaces `holder` in the join and is refused as well, unless it lies in the
        // runtime.
        const fs::path holder = link_path->has_parent_path() ? link_path->parent_path() : plan.runtime_dir;
        const fs::path target = holder / link.target;
        if (!lexically_within(target, plan.runtime_dir))
            return fail(AppError::integrity(fmt::format("Java runtime link {} escapes the runtime", link.path)));
        // Only a real file inside the runtime is copied: a symbolic link on the way could lead out.
        const fs::path resolved = normalize_path_lexically(target);
        const auto status = fs::symlink_status(resolved, ec);
        // A target that is missing, a folder or a symbolic link only leaves this link out and does
        // not fail the install. Links become real files in list order, so a link to an earlier one
        // finds a regular file.
        if (ec || !fs::is_regular_file(status)) {
            ec.clear();
            continue;
        }
        ec = create_private_directories(link_path->parent_path());
        if (ec) return fail(error_from_io(ec));
        // Removed first, so that a symbolic link standing there is replaced rather than written through.
        fs::remove(*link_path, ec);
        // The outcome of the removal is dropped, and only the copy decides whether this link
        // fails.
        ec.clear();
        // The manifest gives a link no program flag of its own, so the copy goes by the bits of
        // its target. The loop over the files has to set those first, or a linked program would be
        // copied without them.
        const bool program = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        ec = copy_to_private_file(resolved, *link_path, program ? kPrivateProgramMode : kPrivateFileMode);
        if (ec) return fail(error_from_io(ec));
    }
    // Written only when it changes, as the files above: the launch compares what it finds with the
    // record the install keeps.
    const auto marker = read_file_bytes(plan.runtime_dir / kRuntimeMarkerFile);
    // A tree that owes fresh files gets a new marker even when its text is the same, since a file
    // kept in place keeps the descriptors opened on it earlier. The text is compared untrimmed
    // here, so a marker with white space around the digest, which prepare_java_runtime accepts, is
    // rewritten.
    if (!plan.written_anew && marker && *marker == plan.manifest_sha1) return {};
    return write_file_atomic(plan.runtime_dir / kRuntimeMarkerFile, plan.manifest_sha1);
}

asio::awaitable<Result<SingleplayerFiles>> install_singleplayer_files(AppState& st, MojangSource source,
                                                                      SingleplayerRequest request,
                                                                      std::shared_ptr<ProgressCounters> counters) {
    EventEmitter* events = st.shell;
    emit_install_progress(events, request.profile_id, InstallPhase::kRuntime, *counters, 0);

    // Everything that can fail sits in this one coroutine, so that each error comes back to a
    // single place that chooses between passing it on and falling back. It holds the parameters by
    // reference, which is sound because it is awaited below while they still live.
    auto attempt = [&]() -> asio::awaitable<Result<SingleplayerFiles>> {
        std::vector<DownloadItem> items;
        std::optional<RuntimePlan> plan;
        std::optional<fs::path> server_jar;
        if (request.java_component) {
            auto pending = prepare_java_runtime(source, *request.java_component, st.paths.data_dir);
            auto prepared = co_await std::move(pending);
            if (!prepared) co_return fail(prepared.error());
            // Verify files may not go by the marker, which tells what was put there and not what
            // became of the files since.
            if (request.verify) trust_no_existing_file(prepared->items);
            // A tree with no record is written anew even by a plain install, and even when its
            // marker matches. `written_anew` carries this on to materialize_runtime_files, so that
            // the marker is replaced with the rest.
            if (owes_fresh_files(request.recorded, prepared->runtime_dir, request.verify)) {
                write_fresh_copies_below(prepared->items, prepared->runtime_dir);
                prepared->written_anew = true;
            }
            items.insert(items.end(), prepared->items.begin(), prepared->items.end());
            plan = std::move(*prepared);
        }
        if (request.server) {
            // The Minecraft version is the name of the folder the client jar lies in:
            // versions/1.20.1/client.jar gives "1.20.1". A path without such a folder gives an
            // empty text, which server_jar_item refuses.
            const std::string minecraft = request.client_jar.parent_path().filename().string();
            auto server = server_jar_item(st.paths.data_dir, minecraft, *request.server);
            if (!server) co_return fail(server.error());
            if (owes_fresh_files(request.recorded, server->second.parent_path(), request.verify)) {
                server->first.accept_existing = false;
                server->first.fresh_copy = true;
            }
            items.push_back(std::move(server->first));
            server_jar = std::move(server->second);
        }

        // Comes before the download pass, so that the folders are seen to before new files land in
        // them. No result is looked at, so a folder that could not be changed does not end the
        // install here.
        if (request.verify) {
            auto mending = [&st, &plan, &server_jar] {
                if (plan) make_install_folders_private(st.paths.data_dir, plan->runtime_dir);
                if (server_jar) make_install_folders_private(st.paths.data_dir, server_jar->parent_path());
            };
            co_await run_blocking(source.blocking, std::move(mending));
        }

        auto ticker = start_progress_ticker(st.executor, events, request.profile_id, std::string(InstallPhase::kRuntime),
                                            counters);
        DownloadContext ctx{.http = source.http,
                            .blocking = source.blocking,
                            .counters = counters,
                            .cancel_requested = st.install_cancel_requested,
                            .stall_limit = source.stall_limit,
                            .allow_plain_http = source.allow_plain_http};
        auto pass = download_all(std::move(items), ctx, request.limit);
        auto moved = co_await std::move(pass);
        // The ticker is stopped before the outcome of the pass is looked at, so that a failed or
        // cancelled pass does not leave it sending progress.
        auto stopping = stop_progress_ticker(std::move(ticker));
        co_await std::move(stopping);
        if (!moved) co_return fail(moved.error());

        SingleplayerFiles out;
        if (plan) {
            auto task = [&plan]() -> Result<void> { return materialize_runtime_files(*plan); };
            auto making = run_blocking(source.blocking, std::move(task));
            auto made = co_await std::move(making);
            if (!made) co_return fail(made.error());
            out.java = plan->java;
            // Lists what this manifest put there and the marker, relative to the tree's root as
            // InstallTree asks. Anything else found in the folder is thus not claimed as the
            // install's.
            std::vector<std::string> listed{std::string(kRuntimeMarkerFile)};
            listed.insert(listed.end(), plan->files.directories.begin(), plan->files.directories.end());
            for (const auto& file : plan->files.files) listed.push_back(file.path);
            for (const auto& link : plan->files.links) listed.push_back(link.path);
            out.trees.push_back(InstallTree{.root = plan->runtime_dir, .listed = std::move(listed)});
        }
        if (server_jar) {
            // The tree is the jar's whole folder but lists the jar alone, so other files there are
            // not recorded as the install's.
            out.trees.push_back(InstallTree{.root = server_jar->parent_path(),
                                            .listed = std::vector<std::string>{std::string(kServerJarFile)}});
        }
        // Moved out only now, because the tree above is still made from its folder.
        out.server_jar = std::move(server_jar);
        co_return out;
    };

    auto result = co_await attempt();
    if (result) co_return result;
    // A cancel has to reach the caller as an error. Any other failure ends as a success with what
    // the previous build still has on disk, possibly neither file, so a caller must expect both
    // paths to be empty.
    if (result.error().kind == ErrorKind::Cancelled) co_return fail(result.error());
    fmt::print(stderr, "[installer] singleplayer files unavailable: {}\n", app_error_message(result.error()));
    co_return previous_paths(request.previous);
}

}  // namespace vorn
