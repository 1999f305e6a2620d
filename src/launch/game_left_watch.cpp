#include "launch/game_left_watch.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_state.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/time.h"
#include "launch/game_output.h"
#include "launch/game_tree_watch.h"
#include "launch/game_watch.h"
#include "launch/user_secrets.h"
#include "profiles/profile_store.h"
#include "runtime/runtime.h"

namespace vorn {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Its output went to the launcher that started it: the console says why it shows none.
constexpr const char* kNoOutputLine =
    "This game was started before the launcher was last quit; its output is not shown here";

// When the game was started: at its keeping.
fs::file_time_type launch_time_of(const GameInPlay& kept) {
    return fs::file_time_type::clock::now() - std::chrono::seconds(static_cast<std::int64_t>(unix_now()) - kept.kept_at);
}

struct LeftGame {
    std::shared_ptr<AppState> st;
    GameLeftRunning left;
    std::string instance_id;
    std::string profile_id;
    std::shared_ptr<GameLogBuffer> buffer;
    std::shared_ptr<CancelSignal> kill_switch;
};

asio::awaitable<void> watch_game_left(LeftGame game) {
    const std::int64_t pid = game.left.game.pid;
    const GameWatchReports reports = game_watch_reports(*game.st->shell, game.instance_id, game.buffer,
                                                        game.st->paths.app_dir, secrets_known_for_user(*game.st));
    GameSeen seen(GameTree{.top = GameMember{pid, game.left.game.start_ticks}, .trees = {}, .mark = game.left.game.mark},
                  game.left.game.members);
    if (game.left.trees) seen.tree.trees = game.left.trees->roots();
    bool killed = false;
    if (game.left.pidfd >= 0) {
        const FileDescriptor top(game.left.pidfd);
        killed = co_await follow_game_tree(top.get(), seen, game.kill_switch, reports);
    }
    // Not the launcher's child, the top is gone once it has ended: what is left of the game is told
    // by its mark, or by a process the launcher saw of it still running in its session.
    co_await end_game_remains(seen, false, killed, game.kill_switch, reports);

    AppState& st = *game.st;
    const GameInPlay& kept = game.left.game;
    // Not the launcher's child, the game leaves no exit code here, unless the launcher that started
    // it saw its top end before it went.
    const std::optional<GameEndSeen>& seen_end = kept.untold_end;
    settle_watched_end(EndedGame{.st = st,
                                 .shell = *st.shell,
                                 .instance_id = game.instance_id,
                                 .profile_id = game.profile_id,
                                 .buffer = *game.buffer,
                                 .pid = pid,
                                 .data_dir = kept.data_dir,
                                 .game_dir = kept.game_dir,
                                 .trees = std::move(game.left.trees),
                                 .secrets = secrets_known_for_user(st),
                                 .launch_time = launch_time_of(kept),
                                 .window_step = LaunchWindowStep::None,
                                 .killed = killed || (seen_end && seen_end->stopped),
                                 .child = seen_end.has_value(),
                                 .exit_code = seen_end ? seen_end->exit_code : std::nullopt,
                                 .java_files = java_files_owned(seen)});
}

}  // namespace

void tell_ends_untold(AppState& st, const std::vector<EndUntold>& ends) {
    for (const EndUntold& untold : ends) {
        const GameInPlay& kept = untold.game;
        const GameEndSeen& seen_end = *kept.untold_end;
        const EndToTell end = end_to_tell(seen_end.stopped, true, seen_end.exit_code, kept.game_dir,
                                          launch_time_of(kept), untold.crash_log);
        GameStateEvent told = game_state_event(new_instance_id(), kept.profile_id.value_or(""), end.state,
                                               seen_end.exit_code, end.crash_report);
        told.crash_log_left = untold.crash_log_left;
        // Kept for the page, which may not have loaded yet: it offers a crash's dialog.
        st.games.end_instance(told);
        if (st.shell != nullptr) st.shell->emit(kGameStateEvent, write_json(told));
    }
}

void watch_games_left(const std::shared_ptr<AppState>& st, std::vector<GameLeftRunning> games) {
    for (GameLeftRunning& left : games) {
        const std::string profile_id = left.game.profile_id.value_or("");
        std::string profile_name;
        if (auto profile = load_profile(st->profiles, profile_id); profile) profile_name = profile->name;
        RunningGames::Entry entry{
            .game = RunningGame{new_instance_id(), profile_id, profile_name, static_cast<std::uint32_t>(left.game.pid),
                                static_cast<std::uint64_t>(left.game.kept_at)},
        };
        std::vector<GameLogLine> first{{"launcher", kNoOutputLine}};
        entry.log->append(first);
        LeftGame game{.st = st,
                      .left = std::move(left),
                      .instance_id = entry.game.instance_id,
                      .profile_id = profile_id,
                      .buffer = entry.log,
                      .kill_switch = entry.kill_switch};
        // The page hears that it runs before any answer can list it.
        emit_game_state(*st->shell, game.instance_id, game.profile_id, "running", std::nullopt, std::nullopt);
        st->games.insert(std::move(entry));
        asio::co_spawn(asio::make_strand(st->executor), watch_game_left(std::move(game)), [](std::exception_ptr error) {
            if (error) detail::report_escaped_exception(error);
        });
    }
}

}  // namespace vorn
