#include "launch/game_watch.h"

#include <unistd.h>

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.h"
#include "launch/game_leavings.h"
#include "launch/game_output.h"
#include "launch/game_tree_watch.h"
#include "launch/games_in_play.h"
#include "runtime/blocking.h"
#include "runtime/pause_points.h"
#include "runtime/runtime.h"

namespace vorn {

namespace asio = boost::asio;
using Pipe = std::shared_ptr<asio::posix::stream_descriptor>;

namespace {

// What a launch finished beside its game is told after the launch's first lines: it looks for them
// this often, for at most this long.
constexpr auto kFirstLinesLook = std::chrono::milliseconds(20);
constexpr auto kFirstLinesWait = std::chrono::seconds(5);

struct GameEnd {
    bool killed = false;
    std::optional<int> exit_code;
};

asio::awaitable<void> run_readers(std::vector<asio::awaitable<void>> readers, std::shared_ptr<CancelSignal> done) {
    using namespace asio::experimental::awaitable_operators;
    if (readers.size() == 2) {
        co_await (std::move(readers[0]) && std::move(readers[1]));
    } else if (readers.size() == 1) {
        co_await std::move(readers[0]);
    }
    done->fire();
}

// Every secret known for the user now, the game's own token and hand-off code among them: what the
// game's Java leaves is redacted of them.
std::vector<std::string> secrets_of(const WatchedGame& game) {
    std::vector<std::string> secrets = game.st->api->known_secrets.list();
    secrets.insert(secrets.end(), game.secrets.begin(), game.secrets.end());
    return secrets;
}

// Waits for the game's end: its top's and then that of whatever of it is left, or the kill switch;
// then gives the readers a bounded time to finish.
asio::awaitable<void> wait_for_game(WatchedGame& game, GameSeen& seen, std::vector<Pipe> pipes,
                                    std::shared_ptr<CancelSignal> readers_done, GameEnd& end) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    const GameWatchReports reports =
        game_watch_reports(*game.shell, game.instance_id, game.buffer, game.st->paths.app_dir, secrets_of(game));
    end.killed = co_await follow_game_tree(game.process.pidfd(), seen, game.kill_switch, reports);
    // Kept before the rest of the end, which may take long: should this launcher end meanwhile, the
    // next start tells the end as it was.
    note_game_end_untold(game.st->paths.app_dir, game.process.pid(),
                         GameEndSeen{.exit_code = game.process.exit_code(), .stopped = end.killed});
    // The top is reaped once nothing of the game runs: until then its number, and so its session's,
    // is the game's alone.
    co_await end_game_remains(seen, true, end.killed, game.kill_switch, reports);
    end.exit_code = game.process.reap();

    if (!readers_done->fired()) {
        asio::steady_timer drain(executor, kOutputDrainAfterExit);
        boost::system::error_code ec;
        co_await (readers_done->wait() || drain.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
        for (auto& pipe : pipes) pipe->cancel(ec);
    }
}

asio::awaitable<void> watch_game(WatchedGame game) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<GameLineChannel>();
    GameLineChannel::Sender launch_sender(channel);
    // Nothing drains the channel yet: the launch's lines must not wait for room, or the game would
    // never be watched.
    for (GameLogLine& line : game.first_lines) launch_sender.put(std::move(line));

    std::vector<Pipe> pipes;
    std::vector<asio::awaitable<void>> readers;
    for (auto [fd, name] : {std::pair{game.process.take_stdout(), "out"}, std::pair{game.process.take_stderr(), "err"}}) {
        if (fd < 0) continue;
        auto pipe = std::make_shared<asio::posix::stream_descriptor>(executor, fd);
        pipes.push_back(pipe);
        std::string stream = name;
        GameLineChannel::Sender sender(channel);
        readers.push_back(read_game_stream(std::move(pipe), std::move(stream), std::move(sender), game.secrets));
    }
    // The channel closes once the readers are done with it.
    launch_sender.release();

    auto readers_done = std::make_shared<CancelSignal>();
    GameEnd end;
    GameSeen seen(GameTree{.top = game.top, .trees = {}, .mark = game.mark});
    if (game.trees) seen.tree.trees = game.trees->roots();
    auto forwarder = forward_game_log(*game.shell, game.instance_id, game.buffer, channel);
    auto reading = run_readers(std::move(readers), readers_done);
    auto waiting = wait_for_game(game, seen, pipes, readers_done, end);
    co_await (std::move(forwarder) && std::move(reading) && std::move(waiting));

    // Asked again at the end: a token renewed while the game ran is among them by now.
    std::vector<std::string> secrets = secrets_of(game);
    settle_watched_end(EndedGame{.st = *game.st,
                                 .shell = *game.shell,
                                 .instance_id = game.instance_id,
                                 .profile_id = game.profile_id,
                                 .buffer = *game.buffer,
                                 .pid = game.process.pid(),
                                 .data_dir = game.data_dir,
                                 .game_dir = game.game_dir,
                                 .trees = std::move(game.trees),
                                 .secrets = std::move(secrets),
                                 .launch_time = game.launch_time,
                                 .window_step = game.window_step,
                                 .killed = end.killed,
                                 .child = true,
                                 .exit_code = end.exit_code,
                                 .java_files = java_files_owned(seen)});
}

// The Java files the launch left in hand, rewritten without the tokens and moved beside the game;
// what became of them is told in its console when done, whether or not it still runs.
asio::awaitable<void> finish_java_files(std::shared_ptr<AppState> st, std::string instance_id,
                                        std::shared_ptr<GameLogBuffer> buffer,
                                        std::shared_ptr<JavaFilesInHand> files, std::filesystem::path game_dir,
                                        std::vector<std::string> secrets) {
    BlockingPool pool(1);
    auto finishing = [files = std::move(files), game_dir = std::move(game_dir), secrets = std::move(secrets)] {
#ifdef VORN_TEST_HOOKS
        pause_point("java-files-beside-the-game");
#endif
        return finish_java_files_at_launch(files, game_dir, secrets);
    };
    auto done = co_await run_blocking(pool, std::move(finishing));
    if (!done) {
        std::fprintf(stderr, "[launch] the Java files the launch took were not all moved: %s\n",
                     app_error_message(done.error()).c_str());
        co_return;
    }
    // After the launch's own first lines, which the game's watch forwards as it begins.
    asio::steady_timer look(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + kFirstLinesWait;
    while (buffer->copy().empty() && std::chrono::steady_clock::now() < until) {
        look.expires_after(kFirstLinesLook);
        boost::system::error_code ec;
        co_await look.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    tell_game_console(*st->shell, instance_id, *buffer, std::move(done->lines));
}

}  // namespace

GameWatchReports game_watch_reports(Shell& shell, const std::string& instance_id,
                                    const std::shared_ptr<GameLogBuffer>& buffer, const std::filesystem::path& app_dir,
                                    std::vector<std::string> secrets) {
    auto made_private = std::make_shared<std::set<std::string>>();
    return GameWatchReports{
        .seen = game_members_noted_in(app_dir),
        .console = [&shell, instance_id, buffer](std::vector<std::string> lines) {
            tell_game_console(shell, instance_id, *buffer, std::move(lines));
        },
        .java_files = [secrets = std::move(secrets), made_private](const GameSeen& seen) {
            if (seen.tree.trees.empty()) return;
            keep_ended_java_files_private(seen.tree.trees.front(), secrets, java_files_owned(seen), *made_private);
        },
    };
}

EndToTell end_to_tell(bool killed, bool child, std::optional<int> exit_code, const std::filesystem::path& game_dir,
                      std::filesystem::file_time_type launch_time,
                      const std::optional<std::filesystem::path>& crash_log) {
    // Looked for after the Java's files have moved: its crash log may be the only report there is.
    const bool failed = !child || exit_code != 0;
    std::optional<std::filesystem::path> crash_report;
    if (!killed && failed) {
        crash_report = newest_crash_report(game_dir, launch_time);
        if (!crash_report) crash_report = crash_log;
    }
    const bool crashed = child ? exit_code != 0 : crash_report.has_value();
    return EndToTell{.state = killed ? "killed" : crashed ? "crashed" : "exited", .crash_report = crash_report};
}

void settle_watched_end(EndedGame game) {
#ifdef VORN_TEST_HOOKS
    pause_point("game-end-leavings");
#endif
    GameLeavings left;
    if (game.trees) {
        game.trees->mark_ended();
        left = move_game_end_leavings(game.data_dir, game.trees->roots(), game.game_dir, game.secrets, game.java_files);
    }
    tell_game_console(game.shell, game.instance_id, game.buffer, std::move(left.lines));

    const EndToTell end =
        end_to_tell(game.killed, game.child, game.exit_code, game.game_dir, game.launch_time, left.crash_log);
    finish_game(game.shell, game.st, game.instance_id, game.profile_id, end.state, game.exit_code, end.crash_report,
                game.window_step, left.crash_log_left);
    // The page has heard of the end; the Java files of nobody's are kept from others and what the
    // game wrote is recorded after, with its trees still in play, so that a launch from them
    // meanwhile leaves that to this end. A start after this launcher's end has only that left to do.
    if (game.trees) {
        note_game_end_untold(game.st.paths.app_dir, game.pid, std::nullopt);
        if (!left.others.empty()) {
            keep_others_java_files_private(game.trees->roots().front(), left.others, game.secrets);
        }
        record_game_writes(game.data_dir, game.trees->roots());
    }
    game.trees.reset();
    forget_game_in_play(game.st.paths.app_dir, game.pid);
}

void start_game_tasks(WatchedGame game) {
    auto executor = game.st->executor;
    if (game.java_files) {
        asio::co_spawn(asio::make_strand(executor),
                       finish_java_files(game.st, game.instance_id, game.buffer, std::move(game.java_files),
                                         game.game_dir, secrets_of(game)),
                       [](std::exception_ptr error) {
                           if (error) detail::report_escaped_exception(error);
                       });
    }
    asio::co_spawn(asio::make_strand(executor), watch_game(std::move(game)), [](std::exception_ptr error) {
        if (error) detail::report_escaped_exception(error);
    });
}

}  // namespace vorn
