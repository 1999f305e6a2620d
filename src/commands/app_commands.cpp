/*
 * Registers the commands about the launcher itself: its state, the data folder and its move,
 * stored notices, opening links and folders, and restarting. Handlers added with add_immediate
 * borrow the state by reference and return their reply directly. Those added with add_task are
 * coroutines and hold a shared pointer, which keeps the state alive until they finish. In both
 * kinds, an argument that does not read is rejected before anything is done with it.
 */
#include "commands/app_commands.h"

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/desktop_open.h"
#include "app/process_flags.h"
#include "datadir/data_dir.h"
#include "datadir/data_dir_move.h"
#include "fsutil/known_folders.h"
#include "launch/set_aside_notice.h"
#include "platform/shell.h"
#include "profiles/profile_changes.h"
#include "profiles/profile_store.h"

namespace vorn {

AppInfo app_info(const AppState& st) {
    return AppInfo{
        .version = std::string(kVersion),
        .mock = st.api->mock_mode.load(),
        .dev_tools = st.env.dev,
        .domain = st.env.domain,
        .web_base = st.env.web_base,
        .platform = std::string(kPlatform),
        .ms_configured = st.env.ms_client_id.has_value(),
        .updater_configured = st.env.updater_pubkey.has_value(),
        .release_key_configured = st.env.release_pubkey.has_value(),
        .start_minimized = process_flags().start_minimized.load(),
        .tray_shown = st.shell != nullptr && st.shell->tray_shown(),
        .unusable_data_dir = st.unusable_data_dir,
    };
}

void register_app_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    dispatcher.add_immediate("app_info", [](AppState& st, const CommandArgs&) { return answer(app_info(st)); });

    dispatcher.add_immediate("data_dir_info", [](AppState& st, const CommandArgs&) {
        return answer(data_dir_info(st.paths, st.data_move_running.load()));
    });
    dispatcher.add_immediate("data_dir_validate", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto path = args.text("path");
        if (!path) return reject(path.error());
        auto checked = validate_data_dir(st.paths, *path);
        if (!checked) return reject(checked.error());
        // Describes the path that validation returned, not the text the page sent.
        return answer(validated_data_dir_info(st.paths, *checked));
    });
    // The notice of a folder the last move left full, told by every page until the user closes it.
    dispatcher.add_immediate("data_dir_notice", [](AppState& st, const CommandArgs&) {
        return answer(kept_move_notice(st.paths.app_dir));
    });
    dispatcher.add_immediate("data_dir_notice_closed", [](AppState& st, const CommandArgs&) -> CommandResult {
        forget_move_notice(st.paths.app_dir);
        // JSON null is the reply of a command that succeeds with nothing to tell.
        return OrderedJson(nullptr);
    });
    // What the launcher set aside of its stored files, told by every page until the user closes it.
    dispatcher.add_immediate("set_aside_notice", [](AppState& st, const CommandArgs&) {
        return answer(kept_set_asides(st.paths.app_dir));
    });
    dispatcher.add_immediate("set_aside_notice_closed", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto set_aside_as = args.text("set_aside_as");
        if (!set_aside_as) return reject(set_aside_as.error());
        if (auto forgotten = forget_set_aside(st.paths.app_dir, *set_aside_as); !forgotten) {
            return reject(forgotten.error());
        }
        return OrderedJson(nullptr);
    });
    dispatcher.add_immediate("data_dir_move", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto path = args.text("path");
        if (!path) return reject(path.error());
        // Nothing is carried over from data_dir_validate, so the page sends the path again even if
        // it had it checked before.
        return answer(start_data_dir_move(st, *path));
    });

    dispatcher.add_task("open_url", [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
        auto url = args.text("url");
        if (!url) co_return reject(url.error());
        co_return answer(open_web_link(*st->opener, *url));
    });
    dispatcher.add_task("open_path", [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
        auto path = args.text("path");
        if (!path) co_return reject(path.error());
        // Downloads holds the files the page exports.
        std::vector<std::filesystem::path> extra = profile_game_dirs(st->profiles);
        // When no downloads folder is found, the list simply goes on with the profiles' game
        // folders.
        if (auto downloads = user_downloads_dir()) extra.push_back(*downloads);
        co_return answer(open_managed_path(st->paths, *st->opener, *path, extra));
    });
    dispatcher.add_task("open_logs_folder",
                        [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
                            // Without a game folder from a current profile, the logs of the
                            // default game folder are opened.
                            auto game_dir = current_profile_game_dir(*st).value_or(st->paths.default_game_dir);
                            co_return answer(open_game_logs_in(game_dir, *st->opener));
                        });
    dispatcher.add_immediate("restart_launcher",
                             [](AppState& st, const CommandArgs&) { return answer(restart_launcher(st)); });
}

}  // namespace vorn
