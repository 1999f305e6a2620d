/*
 * Registers the commands that start, list, log and stop games. Launching goes through
 * launch_profile, while the running list, logs, ends and kill switches all come from the one games
 * object in AppState. Apart from the launch, a game is addressed by instance_id, not by its
 * profile.
 */
#include "commands/game_commands.h"

#include "app/app_state.h"
#include "launch/crash_report.h"
#include "launch/game_launch.h"

namespace vorn {

void register_game_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    using State = std::shared_ptr<AppState>;

    dispatcher.add_task("game_launch", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        // A server joined by this start only: a quick join never has to write it into the profile.
        auto server = args.optional_text("server");
        if (!server) co_return reject(server.error());
        // launch_profile gets the shared pointer itself, not a reference as most operations here
        // do. The awaitable is made in its own statement and awaited in the next.
        auto launching = launch_profile(st, std::move(*profile_id), std::move(*server));
        co_return answer(co_await std::move(launching));
    });
    dispatcher.add_immediate("games_running", [](AppState& st, const CommandArgs&) -> CommandResult {
        return answer(st.games.running_games());
    });
    dispatcher.add_immediate("game_log", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto instance_id = args.text("instance_id");
        if (!instance_id) return reject(instance_id.error());
        // When there is no log for the id, the page gets an empty list and not an error.
        return answer(st.games.log_lines(*instance_id).value_or(std::vector<GameLogLine>{}));
    });
    // What a page loaded after a game ended missed: a crash still gets its dialog, with its log.
    dispatcher.add_immediate("game_ends", [](AppState& st, const CommandArgs&) -> CommandResult {
        return answer(st.games.kept_ends());
    });
    // Acknowledges one end from the list game_ends answers. The reply is null whatever end_seen
    // finds.
    dispatcher.add_immediate("game_end_seen", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto instance_id = args.text("instance_id");
        if (!instance_id) return reject(instance_id.error());
        st.games.end_seen(*instance_id);
        return OrderedJson(nullptr);
    });
    dispatcher.add_task("game_kill", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto instance_id = args.text("instance_id");
        if (!instance_id) co_return reject(instance_id.error());
        // A false from the switch is the only sign that no such game runs, and it becomes a
        // not-found error. Success means the switch was fired; the handler does not wait for the
        // game to end.
        if (!st->games.fire_kill_switch(*instance_id)) co_return reject(AppError::not_found("That game is not running"));
        co_return OrderedJson(nullptr);
    });
    dispatcher.add_task("crash_report_read", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto path = args.text("path");
        if (!path) co_return reject(path.error());
        // Nothing is awaited here, so the read is finished before the task gives up control.
        co_return answer(crash_report_read(*st, *path));
    });
}

}  // namespace vorn
