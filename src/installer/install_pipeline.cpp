#include "installer/install_pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>

#include "api/api_client.h"
#include "api/mock/mock_backend.h"
#include "app/app_config.h"
#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_hash.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "fsutil/private_files.h"
#include "fsutil/stored_json.h"
#include "fsutil/time.h"
#include "installer/client_build.h"
#include "installer/install_record.h"
#include "installer/java_runtime.h"
#include "installer/manifest_floor.h"
#include "installer/release_manifest.h"
#include "installer/vanilla_files.h"
#include "installer/vanilla_resources.h"
#include "installer/verify_hooks.h"
#include "launch/user_secrets.h"
#include "launch/games_in_play.h"
#include "microsoft/fresh_token.h"
#include "microsoft/xbox/minecraft_profile.h"
#include "platform/shell.h"
#include "profiles/profile_store.h"
#include "runtime/timeout.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kGameRunsFromTheBuild =
    "A game is running from this build - close the game, then use Verify files";
// Threads for hashing, copying and unpacking while one install runs.
constexpr std::size_t kInstallBlockingThreads = 4;

// What the mock install pretends to move.
constexpr unsigned kMockSteps = 48;
constexpr std::chrono::milliseconds kMockStepPause{75};
constexpr std::chrono::milliseconds kMockExtractPause{400};
constexpr std::chrono::milliseconds kMockRuntimePause{600};
constexpr std::uint64_t kMockExtraBytes = 380'000'000;
constexpr std::uint64_t kMockDefaultBytes = 420'000'000;
constexpr std::uint64_t kMockFiles = 4212;
constexpr std::string_view kMockDefaultVersion = "0.0.0";
constexpr std::string_view kMockDefaultMinecraft = "26.2";
constexpr std::string_view kMockBuildsFolder = "mock";
constexpr std::string_view kMockExecutable = "vorn";
constexpr std::string_view kMockJavaComponent = "java-runtime-delta";
// Where Verify files puts what the install did not put there, in the profile's game folder, one
// folder per Verify named by its time to the second.
constexpr std::string_view kSetAsideFolder = "set-aside";
constexpr std::size_t kSetAsideStampLength = 19;

EventEmitter* install_events(AppState& st) { return st.shell; }

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool same_path(const fs::path& a, const fs::path& b) { return path_compare_key(a) == path_compare_key(b); }

// The build's programs: the files it marks as such and the client executable that is launched.
Result<void> mark_build_programs(const fs::path& build_dir, const ClientBuild& build) {
    for (const auto& file : build.files) {
        if (!file.executable && file.path != build.executable) continue;
        auto joined = safe_join(build_dir, file.path);
        if (!joined) return fail(joined.error());
        std::error_code ec;
        // Never through a link: only the file the pool wrote gets the bits. The download pool writes
        // every file without them; the game launch starts the client program directly.
        const auto status = fs::symlink_status(*joined, ec);
        if (!fs::is_regular_file(status)) continue;
        // Bits already right are left alone: a change of mode moves the file's change time, and
        // the launch would take the file for one changed since the install.
        const auto wanted = fs::perms(private_mode(kPrivateProgramMode));
        if (status.permissions() == wanted) continue;
        fs::permissions(*joined, wanted, fs::perm_options::replace, ec);
        if (ec) return fail(error_from_io(ec));
    }
    return {};
}

// The build key becomes a folder below the builds folder: neither part may name another folder.
bool usable_in_folder_name(std::string_view text) {
    return !text.empty() && text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           text.find("..") == std::string_view::npos && text != ".";
}

Result<void> check_build_key_parts(std::string_view channel, const std::optional<std::string>& minecraft_version) {
    if (!usable_in_folder_name(channel)) return fail(AppError::invalid("Unknown channel"));
    if (minecraft_version && !minecraft_version->empty() && !usable_in_folder_name(*minecraft_version))
        return fail(AppError::invalid("bad Minecraft version"));
    return {};
}

// Every file of the real builds by its digest, for local copies instead of downloads.
std::map<std::string, fs::path> reuse_table(const std::map<std::string, InstalledBuild>& builds) {
    std::map<std::string, fs::path> table;
    for (const auto& [key, build] : builds) {
        if (build.mock) continue;
        for (const auto& file : build.files) {
            auto joined = safe_join(fs::path(build.dir), file.path);
            if (joined) table[ascii_lower(file.sha256)] = std::move(*joined);
        }
    }
    return table;
}

// Removes every other version folder of the key folder but the new and the previous one. Links
// are never followed: neither the key folder nor an entry that is a link is touched.
void prune_build_folders(const fs::path& key_dir, const fs::path& build_dir, const std::optional<fs::path>& keep) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(key_dir, ec))) return;
    fs::directory_iterator it(key_dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        std::error_code status_ec;
        if (!fs::is_directory(it->symlink_status(status_ec)) || status_ec) continue;
        if (same_path(entry, build_dir) || (keep && same_path(entry, *keep))) continue;
        std::error_code remove_ec;
        fs::remove_all(entry, remove_ec);
    }
}

MojangSource mojang_source(AppState& st, BlockingPool& pool, const std::atomic<bool>* cancel) {
    return MojangSource{.http = *st.api->http,
                        .blocking = pool,
                        .hosts = st.api->hosts,
                        .cancel_requested = cancel,
                        .stall_limit = kTransferStallLimit,
                        .allow_plain_http = st.api->allow_plain_http};
}

const Json* release_fixture(std::string_view channel) {
    const Json& fixtures = load_fixtures();
    if (!fixtures.is_object()) return nullptr;
    const auto release = fixtures.find("release");
    if (release == fixtures.end() || !release->is_object()) return nullptr;
    const auto entry = release->find(std::string(channel));
    if (entry == release->end() || !entry->is_object()) return nullptr;
    return &*entry;
}

std::optional<std::string> fixture_text(const Json* entry, const char* key) {
    if (entry == nullptr) return std::nullopt;
    const auto found = entry->find(key);
    if (found == entry->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::uint64_t> fixture_size(const Json* entry) {
    if (entry == nullptr) return std::nullopt;
    const auto found = entry->find("size");
    if (found == entry->end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The previous build of the key when its program is still in place, so that it can be played.
std::optional<InstalledBuild> playable(const std::optional<InstalledBuild>& previous) {
    if (!previous) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fs::path(previous->dir) / previous->executable, ec))) return std::nullopt;
    return previous;
}

#ifdef VORN_TEST_HOOKS
std::function<void()>& between_set_asides() {
    static std::function<void()> hook;
    return hook;
}
#endif

// Verify files' last step: what the install did not put in the trees a launch runs from is moved
// into the profile's game folder, where the user can look at it, so that the next launch finds
// each tree exactly as recorded. Blocking.
Result<std::optional<SetAsideEntries>> set_aside_extras(AppState& st, std::string_view profile_id,
                                                        const InstalledBuild& build) {
    const fs::path& data_dir = st.paths.data_dir;
    std::vector<fs::path> roots;
    for (const LaunchedTree& tree : launched_trees(data_dir, fs::path(build.dir) / build.executable, build)) {
        roots.push_back(tree.root);
    }
    // The profile's game folder is looked up only when there is something to move.
    fs::path folder;
    const auto set_aside_folder = [&]() -> Result<PrivateFolder> {
        auto profile = load_profile(st.profiles, profile_id);
        if (!profile) return fail(profile.error());
        const auto game_dir = profile_game_dir(st.profiles, *profile);
        if (!game_dir) return fail(AppError::invalid("That profile no longer exists"));
        if (const std::error_code made = create_private_directories(*game_dir)) return fail(error_from_io(made));
        auto game = PrivateFolder::open(*game_dir);
        if (!game) return fail(game.error());
        auto aside = game->folder(kSetAsideFolder);
        if (!aside) return fail(aside.error());
        auto fresh = aside->fresh_folder(
            FreeName{.stem = format_utc_iso8601(unix_now()).substr(0, kSetAsideStampLength), .ending = {}});
        if (fresh) folder = fresh->path();
        return fresh;
    };
    std::function<void()> between_entries;
#ifdef VORN_TEST_HOOKS
    between_entries = between_set_asides();
#endif
    auto moved = set_aside_unrecorded(data_dir, roots, set_aside_folder, between_entries);
    if (!moved) return fail(moved.error());
    if (*moved == 0) return std::optional<SetAsideEntries>();
    return std::optional(SetAsideEntries{.count = *moved, .folder = folder});
}

// The refusal of Verify files for a tree `build` shares with the build of the game that holds it
// (its Java runtime or server files): the user is to close that game, so it is named, with its build.
std::string shared_tree_in_use(const AppState& st, const fs::path& root, const TreePlayer& player) {
    const bool runtime = same_path(root.parent_path(), runtimes_dir(st.paths.data_dir));
    const std::string game = player.profile_name ? fmt::format("the game of profile \"{}\"", *player.profile_name)
                                                 : std::string("a game an earlier run of the launcher left running");
    std::string of_build;
    for (const auto& [key, other] : load_installed_builds(st.paths.data_dir)) {
        if (other.mock || !same_path(other.dir, player.build_dir)) continue;
        of_build = fmt::format(" (build {} {} for Minecraft {})", other.channel, other.version, other.minecraft_version);
        break;
    }
    return fmt::format("{} this build uses {} in use by {}{} - close that game, then use Verify files",
                       runtime ? "The Java runtime" : "The server files", runtime ? "is" : "are", game, of_build);
}

// Verify files writes the install's files anew and moves out what the install did not put
// there: while a game runs from one of the build's trees, those are the running game's own files.
Result<void> check_no_game_runs_from(AppState& st, std::string_view channel,
                                     const std::optional<std::string>& minecraft_version) {
    // A game an earlier run of the launcher left running counts too; one gone since is settled.
    for (const std::string& line : settle_games_left(st.paths.app_dir, st.paths.data_dir, secrets_known_for_user(st)).lines) {
        std::fprintf(stderr, "[installer] %s\n", line.c_str());
    }
    const auto build = find_installed_build(st, build_key(channel, minecraft_version));
    if (!build) return {};
    for (const LaunchedTree& tree : launched_trees(st.paths.data_dir, fs::path(build->dir) / build->executable, *build)) {
        const auto player = tree_player(tree.root);
        if (!player) continue;
        if (same_path(tree.root, build->dir) || same_path(player->build_dir, build->dir)) {
            return fail(AppError::conflict(std::string(kGameRunsFromTheBuild)));
        }
        return fail(AppError::conflict(shared_tree_in_use(st, tree.root, *player)));
    }
    return {};
}

}  // namespace

#ifdef VORN_TEST_HOOKS
void set_between_set_asides(std::function<void()> hook) { between_set_asides() = std::move(hook); }
#endif

fs::path servers_dir(const fs::path& data_dir) { return data_dir / "shared" / "servers"; }

void make_install_folders_private(const fs::path& data_dir, const fs::path& root) {
    const auto mend = [](const fs::path& folder) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
        if (const std::error_code failed = make_folder_private(folder)) {
            std::fprintf(stderr, "[installer] could not make %s the user's alone: %s\n",
                         path_display_text(folder).c_str(), failed.message().c_str());
        }
        return true;
    };
    // The folders on the way, when `root` lies in the data folder as written.
    const auto [data_end, part] = std::ranges::mismatch(data_dir, root);
    if (data_end == data_dir.end()) {
        fs::path folder = data_dir;
        for (auto at = part; at != root.end(); ++at) {
            if (at->empty()) continue;
            folder /= *at;
            if (folder != root && !mend(folder)) return;
        }
    }
    std::vector<fs::path> waiting{root};
    while (!waiting.empty()) {
        const fs::path folder = std::move(waiting.back());
        waiting.pop_back();
        if (!mend(folder)) continue;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) waiting.push_back(it->path());
        }
    }
}

Result<void> record_installed_build(const fs::path& data_dir, std::string_view build_key, const InstalledBuild& build,
                                    const std::optional<ManifestFloorMark>& floor, bool floors_anew) {
    const fs::path file = data_dir / kInstalledIndexFile;
    InstalledIndex index;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        auto bytes = read_file_bytes(file);
        std::optional<InstalledIndex> read;
        if (bytes) {
            if (auto parsed = installed_index_from_json(*bytes)) read = std::move(*parsed);
        }
        if (read) {
            index = std::move(*read);
        } else {
            // The old index is kept aside rather than silently replaced by one holding only this build.
            set_aside_unreadable(file);
        }
    }
    index.channels[index_key(build_key, build.mock)] = build;
    if (floor && floors_anew) index = without_manifest_floors(std::move(index), build.channel);
    if (floor) keep_manifest_floor(index, build.channel, *floor);
    return write_installed_index(file, index);
}

asio::awaitable<Result<InstalledBuild>> install_for_profile(AppState& st, std::string profile_id, std::string channel,
                                                            std::optional<std::string> minecraft_version, bool verify,
                                                            InstallPurpose purpose,
                                                            std::optional<SetAsideEntries>* set_aside) {
    auto guard = st.install_lock.try_lock();
    if (!guard) co_return fail(AppError::conflict(std::string(kInstallBusyMessage)));
    st.install_cancel_requested.store(false);
    auto counters = std::make_shared<ProgressCounters>();
    EventEmitter* events = install_events(st);
    emit_install_progress(events, profile_id, InstallPhase::kManifest, *counters, 0);

    // A Verify sent as the page hears of a game's end finds the game's writes being recorded.
    if (verify && !st.api->mock_mode.load()) co_await wait_for_game_end_records();
    Result<InstalledBuild> result;
    if (st.api->mock_mode.load()) {
        auto body = mock_install(st, profile_id, channel, minecraft_version, counters);
        result = co_await std::move(body);
    } else if (auto free = verify ? check_no_game_runs_from(st, channel, minecraft_version) : Result<void>{}; !free) {
        result = fail(free.error());
    } else {
        auto body = perform_install(st, profile_id, channel, minecraft_version, verify, counters, purpose);
        result = co_await std::move(body);
        // Still under the lock: no install writes into the trees while their extras are moved.
        if (result && verify) {
            auto moved = set_aside_extras(st, profile_id, *result);
            if (!moved) {
                result = fail(moved.error());
            } else if (set_aside) {
                *set_aside = std::move(*moved);
            }
        }
    }

    std::string_view final_phase = InstallPhase::kDone;
    if (!result) final_phase = result.error().kind == ErrorKind::Cancelled ? InstallPhase::kCancelled : InstallPhase::kFailed;
    emit_install_progress(events, profile_id, final_phase, *counters, 0);
    guard.release();
    co_return result;
}

asio::awaitable<Result<InstalledBuild>> perform_install(AppState& st, std::string profile_id, std::string channel,
                                                        std::optional<std::string> minecraft_version, bool verify,
                                                        std::shared_ptr<ProgressCounters> counters,
                                                        InstallPurpose purpose) {
    if (auto checked = check_build_key_parts(channel, minecraft_version); !checked) co_return fail(checked.error());
    const std::string key = build_key(channel, minecraft_version);
    const fs::path data_dir = st.paths.data_dir;
    // The builds and the Java runtime land here and are run from here.
    if (auto own = check_data_folder_private(st.paths); !own) co_return fail(own.error());

    const InstalledIndex installed = load_installed_index(data_dir);
    const auto& builds = installed.channels;
    std::optional<InstalledBuild> previous;
    if (auto found = builds.find(index_key(key, false)); found != builds.end()) previous = found->second;

    // The manifest must be signed, for this channel, and not older than the floor kept for it
    // (`check_manifest_floor`): a genuine but older manifest served again would take the channel
    // back to builds it has since replaced.
    auto fetching = fetch_signed_manifest(*st.api, channel);
    auto signed_manifest = co_await std::move(fetching);
    Result<ReleaseManifest> manifest = fail(AppError::internal("no manifest"));
    Result<ManifestFloorMark> floor = fail(AppError::internal("no manifest"));
    if (!signed_manifest) {
        floor = fail(signed_manifest.error());
    } else if (manifest = verify_release_manifest(*signed_manifest, st.env.release_pubkey, channel); !manifest) {
        floor = fail(manifest.error());
    } else {
        const std::string payload_sha256 = hash_bytes_hex(signed_manifest->payload, HashKind::Sha256);
        // Verify files repairs what installed.json holds too: a floor another account wrote there
        // far ahead would keep out every genuine manifest for good. It sets such a floor aside,
        // and keeps the floors of the manifest it checked in place of the old ones.
        const std::uint64_t now = unix_now();
        floor = check_manifest_floor(verify ? without_unearned_floor(installed, channel, now) : installed, *manifest,
                                     payload_sha256, channel, now);
    }
    // Offline, a launch or an install gets the build in place; a launch gets it whatever kept the
    // manifest out, and the log says why. Verify files answers that it checked nothing.
    auto in_place_instead = [&](const AppError& why, bool unreachable) -> std::optional<InstalledBuild> {
        if (verify && purpose != InstallPurpose::Launch) return std::nullopt;
        if (!unreachable && purpose != InstallPurpose::Launch) return std::nullopt;
        auto in_place = playable(previous);
        if (in_place && !unreachable) {
            std::fprintf(stderr, "[installer] launching the installed %s build %s: %s\n", channel.c_str(),
                         in_place->version.c_str(), app_error_message(why).c_str());
        }
        return in_place;
    };
    if (!floor) {
        const bool unreachable = !signed_manifest && signed_manifest.error().kind == ErrorKind::Network;
        if (auto in_place = in_place_instead(floor.error(), unreachable)) co_return std::move(*in_place);
        if (verify && unreachable) {
            co_return fail(AppError::network(fmt::format("{}; no file was checked", floor.error().detail)));
        }
        co_return fail(floor.error());
    }
    if (floor->date == ManifestDate::AheadOfClock && !st.manifest_ahead_of_clock_logged.exchange(true)) {
        std::fprintf(stderr,
                     "[installer] the %s release manifest was made %s, more than a day ahead of this computer's "
                     "clock: manifests are still taken, but the rollback floor stays where it is and no build can "
                     "be withdrawn until the clock is right\n",
                     channel.c_str(), manifest->generated_at.value_or("").c_str());
    }
    auto build = choose_client_build(*manifest, kTargetOs, kTargetArch, minecraft_version);
    if (!build) {
        if (auto in_place = in_place_instead(build.error(), false)) co_return std::move(*in_place);
        co_return fail(build.error());
    }

    const fs::path key_dir = st.paths.builds_dir / key;
    const fs::path build_dir = key_dir / build->version;
    if (auto exe = safe_join(build_dir, build->executable); !exe) co_return fail(exe.error());

    const auto reuse = reuse_table(builds);
    const bool accept_existing = previous && previous->version == build->version && !verify;
    std::vector<DownloadItem> items;
    for (const auto& file : build->files) {
        auto dest = safe_join(build_dir, file.path);
        if (!dest) co_return fail(dest.error());
        DownloadItem item;
        item.hash_kind = HashKind::Sha256;
        item.expected_hash = ascii_lower(file.sha256);
        item.url = file.url;
        item.dest = std::move(*dest);
        if (auto local = reuse.find(item.expected_hash); local != reuse.end() && !same_path(local->second, item.dest))
            item.local_source = local->second;
        item.size = file.size;
        item.accept_existing = accept_existing;
        items.push_back(std::move(item));
    }

    // Only an owner of the game gets its files; the token and profile matter only as proof.
    const auto settings = st.settings->snapshot();
    if (!settings.selected_account) co_return fail(AppError::no_minecraft_account());
    auto token_request = fresh_minecraft_token(st, *settings.selected_account);
    auto token = co_await std::move(token_request);
    if (!token) co_return fail(token.error());
    auto profile_request = fetch_minecraft_profile(*st.api->http, st.api->hosts, std::move(*token));
    auto profile = co_await std::move(profile_request);
    if (!profile) co_return fail(profile.error());

    BlockingPool pool(kInstallBlockingThreads);
    // Taken before this install writes anything: a tree changed since its record stays refused
    // until Verify files has proven it, whatever an install that does not verify takes as it is.
    auto comparing = [&data_dir] { return recorded_install_trees(data_dir, install_trees_changed(data_dir)); };
    auto compared = co_await run_blocking(pool, std::move(comparing));
    if (!compared) co_return fail(compared.error());
    const RecordedTrees recorded = std::move(*compared);
    std::set<std::string> changed_trees;
    if (!verify) changed_trees = recorded.changed;
    // A tree nothing vouches for is proven by its hashes here, whatever its files' sizes say.
    if (owes_fresh_files(recorded, build_dir, verify)) write_fresh_copies_below(items, build_dir);
    auto planning = prepare_vanilla_files(mojang_source(st, pool, nullptr), st.paths, build->minecraft_version);
    auto plan = co_await std::move(planning);
    if (!plan) co_return fail(plan.error());
    if (verify) trust_no_existing_file(plan->items);
    items.insert(items.end(), std::make_move_iterator(plan->items.begin()), std::make_move_iterator(plan->items.end()));

    if (verify) {
        auto mending = [&data_dir, &build_dir] { make_install_folders_private(data_dir, build_dir); };
        co_await run_blocking(pool, std::move(mending));
    }

    EventEmitter* events = install_events(st);
    const unsigned limit = st.settings->snapshot().concurrent_downloads;
    {
        auto ticker = start_progress_ticker(st.executor, events, profile_id, std::string(InstallPhase::kDownloading),
                                            counters);
        DownloadContext ctx{.http = *st.api->http,
                            .blocking = pool,
                            .counters = counters,
                            .cancel_requested = st.install_cancel_requested,
                            .stall_limit = kTransferStallLimit,
                            .allow_plain_http = st.api->allow_plain_http};
        auto pass = download_all(std::move(items), ctx, limit);
        auto moved = co_await std::move(pass);
        auto stopping = stop_progress_ticker(std::move(ticker));
        co_await std::move(stopping);
        if (!moved) co_return fail(moved.error());
    }
    if (auto marked = mark_build_programs(build_dir, *build); !marked) co_return fail(marked.error());

    emit_install_progress(events, profile_id, InstallPhase::kExtracting, *counters, 0);
    auto extraction = ensure_vanilla_resources(pool, plan->client_jar, plan->client_sha1, plan->resources_dir, verify);
    if (auto extracted = co_await std::move(extraction); !extracted) co_return fail(extracted.error());

    SingleplayerRequest singleplayer{.profile_id = profile_id,
                                     .java_component = plan->java_component,
                                     .server = plan->server,
                                     .client_jar = plan->client_jar,
                                     .previous = previous,
                                     .limit = limit,
                                     .verify = verify,
                                     .recorded = recorded};
    auto singleplayer_step =
        install_singleplayer_files(st, mojang_source(st, pool, nullptr), std::move(singleplayer), counters);
    auto extras = co_await std::move(singleplayer_step);
    if (!extras) co_return fail(extras.error());

    InstalledBuild record;
    record.channel = channel;
    record.version = build->version;
    record.minecraft_version = build->minecraft_version;
    record.asset_index = plan->asset_index;
    record.dir = build_dir.string();
    record.executable = build->executable;
    record.resources_dir = plan->resources_dir.string();
    record.files = build->files;
    record.installed_at = unix_now();
    record.mock = false;
    if (extras->java) record.java = extras->java->string();
    if (extras->server_jar) record.server_jar = extras->server_jar->string();

    std::vector<InstallTree> trees{InstallTree{.root = build_dir, .listed = std::vector<std::string>{}}};
    for (const auto& file : build->files) trees.front().listed->push_back(file.path);
    trees.insert(trees.end(), extras->trees.begin(), extras->trees.end());
    auto recording = [&data_dir, &trees, &changed_trees, verify] {
        return record_install_trees(data_dir, trees, changed_trees, verify);
    };
    if (auto recorded = co_await run_blocking(pool, std::move(recording)); !recorded) co_return fail(recorded.error());
    if (auto recorded = record_installed_build(data_dir, key, record, *floor, verify); !recorded)
        co_return fail(recorded.error());

    std::optional<fs::path> keep;
    if (previous) keep = fs::path(previous->dir);
    prune_build_folders(key_dir, build_dir, keep);
    co_return record;
}

asio::awaitable<Result<InstalledBuild>> mock_install(AppState& st, std::string profile_id, std::string channel,
                                                     std::optional<std::string> minecraft_version,
                                                     std::shared_ptr<ProgressCounters> counters) {
    const std::string key = build_key(channel, minecraft_version);
    const Json* fixture = release_fixture(channel);
    const std::string version = fixture_text(fixture, "version").value_or(std::string(kMockDefaultVersion));
    std::string minecraft = minecraft_version && !minecraft_version->empty()
                                ? *minecraft_version
                                : fixture_text(fixture, "minecraft").value_or(std::string(kMockDefaultMinecraft));

    EventEmitter* events = install_events(st);
    auto installed = find_installed_build(st, key);
    if (installed && installed->version == version) {
        counters->total_bytes = 0;
        counters->files_total = 0;
    } else {
        const auto size = fixture_size(fixture);
        const std::uint64_t total = size ? *size + kMockExtraBytes : kMockDefaultBytes;
        counters->total_bytes = total;
        counters->files_total = kMockFiles;
        auto ticker = start_progress_ticker(st.executor, events, profile_id, std::string(InstallPhase::kDownloading),
                                            counters);
        for (unsigned step = 1; step <= kMockSteps; ++step) {
            if (st.install_cancel_requested.load()) {
                auto stopping = stop_progress_ticker(std::move(ticker));
                co_await std::move(stopping);
                co_return fail(AppError::cancelled());
            }
            co_await sleep_for(kMockStepPause);
            counters->done_bytes = step * total / kMockSteps;
            counters->files_done = step * kMockFiles / kMockSteps;
        }
        auto stopping = stop_progress_ticker(std::move(ticker));
        co_await std::move(stopping);
        emit_install_progress(events, profile_id, InstallPhase::kExtracting, *counters, 0);
        co_await sleep_for(kMockExtractPause);
        emit_install_progress(events, profile_id, InstallPhase::kRuntime, *counters, 0);
        co_await sleep_for(kMockRuntimePause);
    }

    const fs::path data_dir = st.paths.data_dir;
    InstalledBuild record;
    record.channel = channel;
    record.version = version;
    record.minecraft_version = minecraft;
    record.asset_index = minecraft;
    const fs::path dir = st.paths.builds_dir / kMockBuildsFolder / version;
    record.dir = dir.string();
    record.executable = std::string(kMockExecutable);
    record.resources_dir = (dir / "resources").string();
    record.installed_at = unix_now();
    record.mock = true;
    record.java = (runtimes_dir(data_dir) / kMockJavaComponent / "bin" / "java").string();
    record.server_jar = (servers_dir(data_dir) / minecraft / kServerJarFile).string();
    if (auto recorded = record_installed_build(data_dir, key, record, std::nullopt); !recorded)
        co_return fail(recorded.error());
    co_return record;
}

}  // namespace vorn
