#include "app/app_setup.h"

#include <unistd.h>

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "account/auth_session.h"
#include "app/app_config.h"
#include "app/autostart_switch.h"
#include "app/process_flags.h"
#include "app/window_behaviour.h"
#include "commands/account_commands.h"
#include "commands/app_commands.h"
#include "commands/auth_commands.h"
#include "commands/content_commands.h"
#include "commands/cosmetics_commands.h"
#include "commands/game_commands.h"
#include "commands/minecraft_commands.h"
#include "commands/minecraft_link_commands.h"
#include "commands/mod_commands.h"
#include "commands/profile_commands.h"
#include "commands/settings_commands.h"
#include "commands/shop_commands.h"
#include "commands/install_commands.h"
#include "commands/social_commands.h"
#include "commands/update_commands.h"
#include "datadir/data_dir_move.h"
#include "datadir/data_move_done.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "launch/desktop_opener.h"
#include "launch/user_secrets.h"
#include "launch/game_left_watch.h"
#include "launch/games_in_play.h"
#include "launch/own_programs.h"
#include "presence/friend_notifications.h"
#include "runtime/blocking.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Applies the login entry once, on the very first run; a failed save leaves the flag off so that
// the next start tries again.
void first_run(AppState& st, Autostart* autostart) {
    auto settings = st.settings->snapshot();
    if (settings.autostart_applied) return;
    if (autostart != nullptr) apply_autostart(*autostart, settings.start_with_windows);
    (void)st.settings->update([](LauncherSettings& s) { s.autostart_applied = true; });
}

// Whether the start may read `stored`, judged on its own as a launch judges it: one set aside lets
// the other through no more than a launch would. A file the check refuses is never read: the run
// starts from the defaults, and the file is kept as it is, never written over.
bool start_may_read(const StoredLaunchFile& stored, const fs::path& app_dir) {
    auto own = check_stored_launch_files({stored}, {}, app_dir);
    if (own) return true;
    std::fprintf(stderr, "[app] %s\n", own.error().detail.c_str());
    return false;
}

// The games an earlier run left in play are settled at once, without holding up the start: a
// launch that comes first settles them itself before it compares the record. Those still running
// are watched from then on as this run's own.
boost::asio::awaitable<void> settle_games_left_at_start(std::shared_ptr<AppState> st) {
    BlockingPool pool(1);
    auto settling = [st] {
        // What a game left running hands the desktop through the opener is told from the start.
        note_desktop_opener_in_place(st->paths.app_dir);
        const std::vector<std::string> secrets = secrets_known_for_user(*st);
        SettledGames settled = settle_games_left(st->paths.app_dir, st->paths.data_dir, secrets);
        for (const std::string& line : settled.lines) std::fprintf(stderr, "[launch] %s\n", line.c_str());
        return Result<std::vector<EndUntold>>(std::move(settled.untold));
    };
    auto untold = co_await run_blocking(pool, std::move(settling));
    if (untold) tell_ends_untold(*st, *untold);
    watch_games_left(st, take_over_games_left(st->paths.app_dir, st->paths.data_dir));
}

}  // namespace

Result<std::shared_ptr<AppState>> app_setup(const SetupInputs& in) {
    if (has_minimized_arg(in.args)) process_flags().start_minimized = true;

    auto st = std::make_shared<AppState>();
    st->env = read_env_config(in.env);
    st->shell = in.shell;
    st->autostart = in.autostart;
    st->opener = in.opener;
    st->executor = in.executor;

    if (in.user_data_dir.empty()) return fail(AppError::internal("no user data directory"));
    fs::path app_dir = in.user_data_dir / kAppIdentifier;
    std::error_code ec;
    ec = create_private_directories(app_dir);
    if (ec) return fail(error_from_io(ec));
    // A move ends in a restart in place: its user's choice to go on without an account holds, as
    // it would for a page loaded again. Taken first, so that no start that fails later leaves it.
    if (take_move_offline_choice(app_dir, ::getpid())) auth_continue_offline(*st);

    fs::path data_dir = resolve_data_dir(app_dir, in.program_dir);
    st->paths = make_data_paths(app_dir, data_dir, in.user_data_dir);
    if (auto created = create_data_folders(st->paths); !created) {
        if (data_dir == app_dir) return fail(created.error());
        // A data folder the launcher cannot make or fill (made by another account, on a disk that
        // is not plugged in, under a file) must not keep it from starting: the move that mends it
        // is in Settings. The pointer stays as it is. The page words what failed; the reason is the
        // system's own text.
        st->unusable_data_dir = UnusableDataDir{.path = path_display_text(data_dir),
                                                .reason = created.error().detail};
        st->paths = make_data_paths(app_dir, app_dir, in.user_data_dir);
        if (auto again = create_data_folders(st->paths); !again) return fail(again.error());
    }
    // The pointer names it: a move cut off between its switch and the removal of its mark left
    // the mark in a finished data folder.
    if (!st->unusable_data_dir) forget_unfinished_move_mark(st->paths.data_dir);

    // Read once here and kept in memory for the run: what others could have written in either is
    // set aside before it is read, as a launch would, and not only once a launch looks.
    bool settings_read = true;
    bool accounts_read = true;
    for (const StoredLaunchFile& stored : launcher_stored_files(app_dir)) {
        const bool read = start_may_read(stored, app_dir);
        (stored.role == StoredFileRole::Settings ? settings_read : accounts_read) = read;
    }
    const fs::path settings_file = app_dir / "settings.json";
    LoadedSettings loaded{.settings = {}, .unreadable = true};
    if (settings_read) loaded = load_settings_file(settings_file);
    st->settings = std::make_unique<SettingsStore>(settings_file, std::move(loaded));

    bool mock = st->env.dev && (st->env.mock || st->settings->snapshot().mock_mode);
    auto api = build_api_client(in.executor, in.shell, st->env.api_base, mock, in.http_options);
    if (!api) return fail(api.error());
    st->api = std::move(*api);
    st->api->credentials = in.credentials;

    st->profiles.paths = st->paths;
    st->profiles.mock = st->api->mock_mode.load();
    const fs::path accounts_file = app_dir / "accounts.json";
    st->accounts = accounts_read ? AccountStore::load(accounts_file)
                                 : std::make_unique<AccountStore>(accounts_file, std::vector<McAccount>{}, true);
    st->notifier = in.notifier;

    st->presence.context.events = in.shell;
    st->presence.context.show_toast = [weak = std::weak_ptr<AppState>(st)](const WsEvent& event) {
        if (auto state = weak.lock()) show_friend_toast(*state, event);
    };
#ifdef VORN_TEST_HOOKS
    st->presence.context.test_ca_file = in.http_options.test_ca_file;
#endif

    if (in.shell != nullptr) {
        if (auto tray = in.shell->create_tray(); !tray) return fail(tray.error());
    }
    first_run(*st, in.autostart);

    if (in.shell != nullptr) {
        boost::asio::co_spawn(boost::asio::make_strand(in.executor), settle_games_left_at_start(st),
                              boost::asio::detached);
        boost::asio::co_spawn(boost::asio::make_strand(in.executor), delayed_show_window(*in.shell),
                              boost::asio::detached);
    }
    return st;
}

std::shared_ptr<Dispatcher> build_dispatcher() {
    auto dispatcher = std::make_shared<Dispatcher>();
    register_app_commands(*dispatcher);
    register_settings_commands(*dispatcher);
    register_update_commands(*dispatcher);
    register_install_commands(*dispatcher);
    register_minecraft_commands(*dispatcher);
    register_minecraft_link_commands(*dispatcher);
    register_profile_commands(*dispatcher);
    register_mod_commands(*dispatcher);
    register_auth_commands(*dispatcher);
    register_account_commands(*dispatcher);
    register_cosmetics_commands(*dispatcher);
    register_shop_commands(*dispatcher);
    register_content_commands(*dispatcher);
    register_game_commands(*dispatcher);
    register_social_commands(*dispatcher);
    return dispatcher;
}

ShellHandlers make_shell_handlers(SetupInputs inputs, std::shared_ptr<Dispatcher> dispatcher,
                                  std::shared_ptr<std::shared_ptr<AppState>> state) {
    ShellHandlers h;
    h.setup = [inputs = std::move(inputs), state](Shell& shell) mutable -> Result<void> {
        inputs.shell = &shell;
        auto st = app_setup(inputs);
        if (!st) return fail(st.error());
        *state = std::move(*st);
        return {};
    };
    h.on_call = [dispatcher, state](ShellCall call) {
        dispatcher->dispatch(*state, call.name, call.args_json, std::move(call.reply));
    };
    h.on_second_instance = [state](const std::vector<std::string>& args) {
        if (*state) on_second_instance(*(*state)->shell, args);
    };
    h.on_close_requested = [state]() {
        return *state && on_close_requested(*(*state)->shell, *state);
    };
    h.on_focus_gained = [state]() {
        if (*state) on_focus_gained(*(*state)->shell);
    };
    h.on_tray_activate = [state]() {
        if (*state) show_main_window(*(*state)->shell);
    };
    h.on_tray_open = h.on_tray_activate;
    h.on_tray_quit = [state]() {
        if (*state) quit_launcher(*(*state)->shell);
    };
    h.on_quit_chosen = h.on_tray_quit;
    // A logout or a service manager's stop is the user's quit too: the game's bookkeeping must
    // not depend on how the launcher was asked to end.
    h.on_end_asked = h.on_tray_quit;
    return h;
}

}  // namespace vorn
