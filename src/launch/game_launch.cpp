#include "launch/user_secrets.h"
#include "launch/game_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "api/session.h"
#include "api/types/account_types.h"
#include "app/app_config.h"
#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/file_bytes.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/unicode_text.h"
#include "installer/install_pipeline.h"
#include "installer/install_record.h"
#include "launch/desktop_opener.h"
#include "launch/game_leavings.h"
#include "launch/game_output.h"
#include "launch/game_left_watch.h"
#include "launch/game_process.h"
#include "launch/game_watch.h"
#include "launch/games_in_play.h"
#include "launch/mock_game_session.h"
#include "launch/own_programs.h"
#include "microsoft/fresh_token.h"
#include "microsoft/token_cache.h"
#include "profiles/profile_input.h"
#include "profiles/profile_store.h"
#include "runtime/pause_points.h"

extern char** environ;

namespace vorn {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHandoffPath = "/auth/game-handoff";
constexpr std::string_view kOutputLogFolder = "logs";
constexpr std::string_view kOutputLogFile = "launcher-output.log";
constexpr mode_t kOutputLogMode = 0600;
// Files of these namespaces belong to the game itself; a client build may only add its own.
constexpr std::string_view kRestrictedNamespaces[] = {"minecraft", "realms"};
constexpr std::string_view kClientAssetPrefix = "tavrik_";

// Gives the profile back when the launch ends without starting an instance.
class ProfileHold {
public:
    ProfileHold(RunningGames& games, std::string profile_id) : games_(games), profile_id_(std::move(profile_id)) {}
    ~ProfileHold() { games_.release_profile(profile_id_); }
    ProfileHold(const ProfileHold&) = delete;
    ProfileHold& operator=(const ProfileHold&) = delete;

private:
    RunningGames& games_;
    std::string profile_id_;
};

// The account's token good for the whole session; when the renewal cannot reach the services,
// the stored one whatever its age, so that a player without a network can still play.
asio::awaitable<Result<std::string>> launch_token(AppState& st, const std::string& uuid) {
    std::string account = uuid;
    auto renewing = fresh_minecraft_token(st, std::move(account));
    auto fresh = co_await std::move(renewing);
    if (fresh || fresh.error().kind != ErrorKind::Network) co_return fresh;
    auto cached = read_cached_mc_token(st.api->credentials, mc_token_entry(uuid));
    if (cached && *cached) co_return (**cached).access_token;
    co_return fresh;
}

// The code the game signs in to the service with; none whenever it cannot be had.
asio::awaitable<std::optional<std::string>> request_handoff_code(ApiClient& api) {
    {
        auto guard = co_await api.session_lock.lock_shared();
        if (!api.session) co_return std::nullopt;
    }
    ApiRequest request{HttpMethod::Post, std::string(kHandoffPath), std::nullopt, {}, {}};
    auto sending = api_send_authed(api, std::move(request));
    auto response = co_await std::move(sending);
    if (!response || response->status == 204 || response->body.empty()) co_return std::nullopt;
    auto handoff = read_json_text_as<Handoff>(response->body);
    if (!handoff) co_return std::nullopt;
    co_return handoff->code;
}

bool is_existing_file(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// Creates or empties the output file of a launch whose launcher closes, open for the game to write.
// Nothing redacts that output, so the file is the user's alone (one left by an earlier launch
// too), and a link or anything but a plain file at its name is refused rather than written
// through. Opened without blocking, so that a FIFO planted there cannot hold the launch.
Result<int> open_output_file(const fs::path& game_dir) {
    const fs::path folder = game_dir / kOutputLogFolder;
    std::error_code ec;
    ec = create_private_directories(folder);
    if (ec) return fail(error_from_io(ec));
    const fs::path file = folder / kOutputLogFile;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          kOutputLogMode);
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    if (fd < 0) return fail(error_from_io(last_error()));
    struct stat info {};
    std::error_code refused;
    if (::fstat(fd, &info) != 0) {
        refused = last_error();
    } else if (!S_ISREG(info.st_mode)) {
        refused = std::make_error_code(std::errc::invalid_argument);
    } else if (const std::error_code unshared = make_file_private(fd, kOutputLogMode); unshared) {
        refused = unshared;
    } else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        refused = last_error();
    }
    if (!refused) return fd;
    ::close(fd);
    return fail(error_from_io(refused));
}

bool files_equal(const fs::path& a, const fs::path& b) {
    auto left = read_file_bytes(a);
    if (!left) return false;
    auto right = read_file_bytes(b);
    return right && *left == *right;
}

// The stored files a launch takes what it runs from, and the folders holding them.
struct StoredLaunchFiles {
    std::vector<StoredLaunchFile> files;
    std::vector<fs::path> folders;
};

StoredLaunchFiles stored_launch_files(const ProfileStore& store, std::string_view profile_id) {
    StoredLaunchFiles stored{.files = launcher_stored_files(store.paths.app_dir),
                             .folders = {profiles_folder(store)}};
    if (auto file = stored_profile_file(store, profile_id)) stored.files.insert(stored.files.begin(), *file);
    return stored;
}

// Another drive at a folder of the build in place or inside one is refused for what it is before
// anything looks at them, the install's check of the build's files among them, which would take that
// drive's copy for the install: what lies on it tells nothing of the install, and costs the install's
// record nothing.
Result<void> check_file_systems_in_place(const fs::path& data_dir, const Profile& profile) {
    const InstalledIndex installed = load_installed_index(data_dir);
    const auto in_place =
        installed.channels.find(index_key(build_key(profile.channel, profile.minecraft_version), false));
    if (in_place == installed.channels.end()) return {};
    const InstalledBuild& build = in_place->second;
    const auto executable = safe_join(build.dir, build.executable);
    if (!executable) return {};  // the launch refuses it once the install has had its say
    return check_install_file_systems(data_dir, *executable, build);
}

// Refuses a launch whose stored files others could have changed. Mock mode runs no program.
Result<void> check_stored_files(const ProfileStore& store, std::string_view profile_id) {
    if (store.mock.load()) return {};
    const auto stored = stored_launch_files(store, profile_id);
    return check_stored_launch_files(stored.files, stored.folders, store.paths.app_dir);
}

// Makes `target` and each folder between the folder `root` and it, none through a link.
std::error_code make_overlay_folders(const fs::path& root, const fs::path& target) {
    fs::path folder = root;
    for (const fs::path& part : target.lexically_relative(root)) {
        if (part.empty() || part == ".") continue;
        folder /= part;
        if (const std::error_code ec = create_private_directory(folder)) return ec;
    }
    return {};
}

// Copies the build's assets in `source` into `target` below `root`. The game reads what lies there,
// so nothing is written through a link, and only plain files are compared or written, none waited
// for: a link or a FIFO in the way is an error, never a place to write or a reason to wait.
Result<void> merge_asset_folder(const fs::path& root, const fs::path& source, const fs::path& target,
                                bool restricted) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return fail(error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(error_from_io(ec));
        const fs::path dest = target / it->path().filename();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return fail(error_from_io(ec));
        if (fs::is_directory(status)) {
            if (auto merged = merge_asset_folder(root, it->path(), dest, restricted); !merged) return merged;
            continue;
        }
        if (restricted && !path_display_text(it->path().filename()).starts_with(kClientAssetPrefix)) continue;
        ec = make_overlay_folders(root, target);
        if (ec) return fail(error_from_io(ec));
        std::error_code size_ec;
        const fs::file_status there = fs::symlink_status(dest, size_ec);
        if (!size_ec && fs::is_regular_file(there) && fs::is_regular_file(status) &&
            fs::file_size(dest, size_ec) == fs::file_size(it->path(), size_ec) && !size_ec &&
            files_equal(it->path(), dest)) {
            continue;
        }
        ec = copy_to_private_file(it->path(), dest);
        if (ec) return fail(error_from_io(ec));
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> build_game_args(const Profile& profile, const InstalledBuild& build,
                                                 const fs::path& game_dir, const fs::path& assets_dir,
                                                 const std::string& account_name, const std::string& account_uuid,
                                                 const std::string& access_token) {
    std::vector<std::string> args = {
        "--username",    account_name,
        "--uuid",        account_uuid,
        "--accessToken", access_token,
        "--version",     build.minecraft_version,
        "--gameDir",     path_display_text(game_dir),
        "--assetsDir",   path_display_text(assets_dir),
        "--assetIndex",  build.asset_index,
        "--width",       std::to_string(profile.width),
        "--height",      std::to_string(profile.height),
        "--versionType", "vorn-" + build.channel,
    };
    if (profile.fullscreen) args.emplace_back("--fullscreen");
    if (profile.quick_join) {
        args.emplace_back("--quickPlayMultiplayer");
        args.push_back(*profile.quick_join);
    }
    auto extra = split_launch_args(profile.extra_args);
    if (!extra) return fail(extra.error());
    std::move(extra->begin(), extra->end(), std::back_inserter(args));
    return args;
}

GameEnvironment GameEnvironment::from_process() {
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        variables.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return GameEnvironment(std::move(variables));
}

void GameEnvironment::set(const std::string& name, std::string value) {
    for (auto& [n, v] : variables_) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    variables_.emplace_back(name, std::move(value));
}

void GameEnvironment::remove(const std::string& name) {
    std::erase_if(variables_, [&](const auto& variable) { return variable.first == name; });
}

std::optional<std::string> GameEnvironment::get(const std::string& name) const {
    for (const auto& [n, v] : variables_) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::vector<std::string> GameEnvironment::entries() const {
    std::vector<std::string> out;
    out.reserve(variables_.size());
    for (const auto& [n, v] : variables_) out.push_back(n + "=" + v);
    return out;
}

void apply_launch_env(GameEnvironment& env, const LaunchEnvInputs& in) {
    env.set("VORN_LAUNCHER", std::string(kVersion));
    env.set("VORN_VANILLA_RESOURCES", in.resources_dir);
    if (in.memory_mb) env.set("VORN_MAX_MEMORY_MB", std::to_string(*in.memory_mb));
    env.set("VORN_API_BASE", in.api_base);
    env.remove("VORN_HANDOFF_CODE");
    if (in.handoff_code) env.set("VORN_HANDOFF_CODE", *in.handoff_code);
    if (in.build_variant != BuildVariant::Modded) env.set("VORN_NO_MODS", "1");
    const std::string& ui_mode = in.profile_ui_mode ? *in.profile_ui_mode : in.settings_ui_mode;
    env.set("VORN_UI", ui_mode == "vanilla" ? "vanilla" : "vorn");
    env.remove("VORN_JAVA");
    env.remove("VORN_SERVER_JAR");
    if (in.java) env.set("VORN_JAVA", *in.java);
    if (in.server_jar) env.set("VORN_SERVER_JAR", *in.server_jar);
    for (const auto& [name, value] : in.profile_env) env.set(name, value);
}

void overlay_client_assets(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return;
    // The folder that holds the overlay is the launch's to judge; from there down nothing is
    // followed.
    const fs::path root = destination.parent_path();
    if (const std::error_code made = create_private_directories(root); made) {
        std::fprintf(stderr, "could not merge release assets into %s: %s\n", path_display_text(root).c_str(),
                     made.message().c_str());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) continue;
        const std::string name = it->path().filename().string();
        const bool restricted = std::ranges::find(kRestrictedNamespaces, name) != std::end(kRestrictedNamespaces);
        if (auto merged = merge_asset_folder(root, it->path(), destination / it->path().filename(), restricted);
            !merged) {
            std::fprintf(stderr, "could not merge release assets %s: %s\n", path_display_text(it->path()).c_str(),
                         app_error_message(merged.error()).c_str());
        }
    }
}

Result<void> check_before_start(const ProfileStore& store, const Profile& profile, const fs::path& executable,
                               const InstalledBuild& build) {
    // Again after the install, which may have taken long enough for the folders to change hands.
    if (auto own = check_profile_folders(store, profile); !own) return own;
    if (auto own = check_stored_files(store, profile.id); !own) return own;
    // installed.json says what to run; only what the install put in its own folders is run, and
    // only while nobody else can change anything in them.
    std::vector<WalkedTree> walked;
    if (auto own = check_launched_programs(store.paths.data_dir, executable, build, &walked); !own) return own;
    // The install's files only as the install or the last Verify files left them, taken as the
    // walk that judged them found them a moment ago: each tree is walked once.
    return check_install_record(store.paths.data_dir, executable, build, walked);
}

Result<void> mark_profile_played(const ProfileStore& store, const std::string& profile_id) {
    auto played = change_profile(store, profile_id, [](Profile& profile) { profile.last_played = unix_now(); });
    if (!played) return fail(played.error());
    return {};
}

LaunchWindowStep apply_launch_window_action(Shell& shell, OnLaunch on_launch) {
    if (!main_window(shell)) return LaunchWindowStep::None;
    switch (on_launch) {
        case OnLaunch::KeepOpen:
            return LaunchWindowStep::None;
        case OnLaunch::Minimize:
            shell.minimize_window();
            return LaunchWindowStep::Minimized;
        case OnLaunch::Close:
        case OnLaunch::Hide:
            // With no tray to bring a hidden window back, the task bar keeps the way back open,
            // and the game's end brings the window back from there.
            if (!shell.tray_shown()) {
                shell.minimize_window();
                return LaunchWindowStep::PutAway;
            }
            shell.hide_window();
            return on_launch == OnLaunch::Close ? LaunchWindowStep::InTheTray : LaunchWindowStep::PutAway;
    }
    return LaunchWindowStep::None;
}

asio::awaitable<Result<std::string>> launch_profile(std::shared_ptr<AppState> st_ptr, std::string profile_id,
                                                    std::optional<std::string> server) {
    AppState& st = *st_ptr;
    Shell& shell = *st.shell;
    // Before the profile is read: reading may settle its file anew, which would make whatever
    // another account wrote there the user's own.
    if (auto own = check_stored_files(st.profiles, profile_id); !own) co_return fail(own.error());
    auto profile = load_profile(st.profiles, profile_id);
    if (!profile) co_return fail(profile.error());
    if (auto own = check_profile_folders(st.profiles, *profile); !own) co_return fail(own.error());
    if (server) {
        if (const std::string_view given = trim_unicode(*server); !given.empty()) profile->quick_join = std::string(given);
    }
    // Held from here, so that a second launch of the profile cannot pass this point until this one
    // has either failed or recorded its instance.
    if (!st.games.reserve_profile(profile->id)) {
        co_return fail(AppError::conflict(fmt::format("{} is already running", profile->name)));
    }
    ProfileHold hold(st.games, profile->id);

    const LauncherSettings settings = st.settings->snapshot();
    const bool mock = st.api->mock_mode.load();
    const auto accounts = st.accounts->minecraft_accounts(mock);
    if (accounts.empty()) co_return fail(AppError::no_minecraft_account());
    const McAccount* account = &accounts.front();
    for (const auto& candidate : accounts) {
        if (settings.selected_account && candidate.uuid == *settings.selected_account) account = &candidate;
    }
    auto getting_token = launch_token(st, account->uuid);
    auto token = co_await std::move(getting_token);
    if (!token) co_return fail(token.error());

    if (!mock) {
        if (auto own = check_file_systems_in_place(st.paths.data_dir, *profile); !own) co_return fail(own.error());
    }
    std::string install_profile = profile->id;
    std::string install_channel = profile->channel;
    // A manifest that cannot be taken never stops the launch: the build in place is played.
    auto installing = install_for_profile(st, std::move(install_profile), std::move(install_channel),
                                          profile->minecraft_version, false, InstallPurpose::Launch);
    auto build = co_await std::move(installing);
    if (!build) co_return fail(build.error());

    const auto game_dir = profile_game_dir(st.profiles, *profile);
    if (!game_dir) co_return fail(AppError::invalid("That profile no longer exists"));
    std::error_code ec;
    ec = create_private_directories(*game_dir);
    if (ec) co_return fail(error_from_io(ec));

    const std::string instance_id = new_instance_id();
    auto buffer = std::make_shared<GameLogBuffer>();
    auto kill_switch = std::make_shared<CancelSignal>();

    if (mock) {
        st.games.insert({RunningGame{instance_id, profile->id, profile->name, std::nullopt, unix_now()}, buffer,
                         kill_switch});
        (void)mark_profile_played(st.profiles, profile->id);
        emit_game_state(shell, instance_id, profile->id, "running", std::nullopt, std::nullopt);
        set_presence(st.presence, "in_game", std::nullopt);
        const LaunchWindowStep window_step = apply_launch_window_action(shell, settings.on_launch);
        start_mock_game_session(MockGameSession{
            st_ptr, &shell, *profile,
            SessionBuild{build->channel, build->version, build->minecraft_version, build->executable}, *game_dir,
            instance_id, buffer, kill_switch, window_step});
        co_return instance_id;
    }

    auto executable = safe_join(build->dir, build->executable);
    if (!executable) co_return fail(executable.error());
    if (!fs::is_regular_file(*executable, ec)) {
        co_return fail(AppError::game(
            fmt::format("{} is missing - use Verify files on this profile", path_display_text(*executable))));
    }
    // What the game is handed is decided here, once. The checks judge the recorded runtime and jar
    // whether or not their files are there as they look, and the environment is built from this
    // decision after the last of them, so that nothing the checks did not judge is handed over.
    const std::optional<std::string> java = is_existing_file(build->java) ? build->java : std::nullopt;
    const std::optional<std::string> server_jar =
        is_existing_file(build->server_jar) ? build->server_jar : std::nullopt;
    auto args = build_game_args(*profile, *build, *game_dir, st.paths.assets_dir, account->name, account->uuid, *token);
    if (!args) co_return fail(args.error());

    // Asked for before the checks, so that nothing the checks judge can change hands while the
    // service answers.
    auto handoff_code = co_await request_handoff_code(*st.api);
    std::vector<std::string> secrets{*token};
    if (handoff_code) secrets.push_back(*handoff_code);
    for (const std::string& secret : secrets) st.api->known_secrets.add(secret);
    // What a crashed Java left in its working folder is the user's to keep, not the install's: out
    // of the build's folder before the record is compared, unless a game still runs from there.
    std::vector<fs::path> roots;
    for (const LaunchedTree& tree : launched_trees(st.paths.data_dir, *executable, *build)) roots.push_back(tree.root);
    // A game whose end no launcher saw (this one was quit while it ran) has its writes taken as its
    // end would take them, or, still running, keeps its trees in play.
    // This game's token and hand-off code are among them, from just above.
    const std::vector<std::string> known = secrets_known_for_user(st);
    SettledGames earlier = settle_games_left(st.paths.app_dir, st.paths.data_dir, known);
    tell_ends_untold(st, earlier.untold);
    // Private before the start; rewritten and moved beside the game when there are many.
    JavaFilesAtLaunch java_files;
    if (!tree_in_play(build->dir)) {
        java_files = take_java_files_at_launch(st.paths.data_dir, build->dir, *game_dir, known);
    }
    std::vector<std::string> left = std::move(earlier.lines);
    std::ranges::move(java_files.done.lines, std::back_inserter(left));
    std::ranges::move(java_files.lines, std::back_inserter(left));
    if (auto own = check_before_start(st.profiles, *profile, *executable, *build); !own) co_return fail(own.error());
    auto in_play = std::make_shared<TreesInPlay>(std::move(roots), profile->name);
    // Into the resources just judged, from the build's folder just compared with its record.
    overlay_client_assets(fs::path(build->dir) / "resources" / "assets", fs::path(build->resources_dir) / "assets");

    GameEnvironment env = GameEnvironment::from_process();
    LaunchEnvInputs env_inputs{
        .resources_dir = build->resources_dir,
        .memory_mb = profile->memory_mb,
        .api_base = st.env.api_base,
        .handoff_code = std::move(handoff_code),
        .build_variant = profile->build_variant,
        .profile_ui_mode = profile->ui_mode,
        .settings_ui_mode = settings.ui_mode,
        .java = java,
        .server_jar = server_jar,
        .profile_env = profile->env,
    };
    apply_launch_env(env, env_inputs);
    // After the profile's own variables, so that none of them takes the game's processes from it.
    const std::string mark = new_game_mark();
    env.set(std::string(kGameMarkVariable), mark);
    // So too the opener: what the game opens on the desktop is the user's from that moment.
    if (auto opener = place_desktop_opener(st.paths.app_dir)) {
        env.set("PATH", path_through_opener(*opener, env.get("PATH")));
    } else {
        std::fprintf(stderr, "[launch] what the game opens through xdg-open is taken for the game's: %s\n",
                     app_error_message(opener.error()).c_str());
    }
    GameSpawn spawn{*executable, std::move(*args), build->dir, env.entries(), {}};
    if (settings.on_launch == OnLaunch::Close) {
        auto file = open_output_file(*game_dir);
        if (!file) co_return fail(file.error());
        spawn.output.file_fd = *file;
    }
    // Taken last before the start: the Java files moved above, rewritten without their tokens, are
    // no report of this game; nor are those moved beside it, which keep the times their Java wrote
    // them and land under a Java's names.
    const auto launch_time = fs::file_time_type::clock::now();
    auto process = spawn_game(spawn);
    if (spawn.output.file_fd >= 0) ::close(spawn.output.file_fd);
    if (!process) co_return fail(process.error());

    const auto pid = static_cast<std::uint32_t>(process->pid());
    // Who the game is, read right after its start: nothing reaps it before its watch begins.
    auto kept = game_in_play(process->pid(), mark, st.paths.data_dir, in_play->roots(), *game_dir);
    (void)mark_profile_played(st.profiles, profile->id);
    set_presence(st.presence, "in_game", std::nullopt);
    st.games.insert({RunningGame{instance_id, profile->id, profile->name, pid, unix_now()}, buffer, kill_switch});
    emit_game_state(shell, instance_id, profile->id, "running", std::nullopt, std::nullopt);
    // Kept where a later start finds it, should this launcher end before the game does: after the
    // page has heard that the game runs, since the write waits for two syncs of the disk.
#ifdef VORN_TEST_HOOKS
    pause_point("before-game-kept");
#endif
    if (kept) {
        kept->profile_id = profile->id;
        keep_game_in_play(st.paths.app_dir, *kept);
    }
    const LaunchWindowStep window_step = apply_launch_window_action(shell, settings.on_launch);

    std::vector<GameLogLine> first{{"launcher", fmt::format("Launching {} ({} {})", path_display_text(*executable),
                                                            build->channel, build->version)}};
    for (std::string& text : left) first.push_back(GameLogLine{"launcher", std::move(text)});
    const GameMember top{process->pid(), kept ? kept->start_ticks : 0};
    start_game_tasks(WatchedGame{.st = st_ptr,
                                 .shell = &shell,
                                 .process = std::move(*process),
                                 .top = top,
                                 .mark = mark,
                                 .kill_switch = kill_switch,
                                 .launch_time = launch_time,
                                 .game_dir = *game_dir,
                                 .instance_id = instance_id,
                                 .profile_id = profile->id,
                                 .secrets = std::move(secrets),
                                 .buffer = buffer,
                                 .first_lines = std::move(first),
                                 .data_dir = st.paths.data_dir,
                                 .trees = std::move(in_play),
                                 .window_step = window_step,
                                 .java_files = std::move(java_files.in_hand)});
    co_return instance_id;
}

}  // namespace vorn
