#include "launch/game_left_watch.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.h"
#include "fsutil/time.h"
#include "launch/game_output.h"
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

// `pidfd_send_signal` to the group of the descriptor's process (Linux 6.9; older kernels refuse the
// flag with EINVAL). The headers of the system may predate it.
constexpr unsigned int kSignalProcessGroup = 1U << 2;

// What a game's start did to its group, undone the same way as for a game of this run: the group
// the game leads first, then the game itself, should it have left the group. The group is named
// through the game's descriptor, which names the game alone: once the game is gone the signal
// reaches nobody, whoever has been given its number since. Where the kernel cannot signal a group
// that way, its number stands for the game only while the game leads it and lives: its group is
// read first, then the descriptor confirms the number was still the game's then. A group the game
// no longer leads is left alone.
void stop_game_left(int pidfd, std::int64_t pid) {
    const auto signal = [pidfd](int number, unsigned int flags) {
        return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, flags) == 0;
    };
    if (!signal(0, 0)) return;
    if (::getpgid(static_cast<pid_t>(pid)) == pid && !signal(SIGKILL, kSignalProcessGroup) && errno == EINVAL &&
        signal(0, 0)) {
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
    signal(SIGKILL, 0);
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
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    const std::int64_t pid = game.left.game.pid;
    asio::posix::stream_descriptor ended(executor, game.left.pidfd);
    boost::system::error_code ec;
    auto first = co_await (ended.async_wait(asio::posix::descriptor_base::wait_read,
                                            asio::redirect_error(asio::use_awaitable, ec)) ||
                           game.kill_switch->wait());
    bool killed = false;
    if (first.index() == 1 && std::get<1>(first)) {
        killed = true;
        stop_game_left(ended.native_handle(), pid);
        co_await ended.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    }

    AppState& st = *game.st;
    const GameInPlay& kept = game.left.game;
    // Not the launcher's child, the game leaves no exit code here; it was started at its keeping.
    const auto launched = fs::file_time_type::clock::now() -
                          std::chrono::seconds(static_cast<std::int64_t>(unix_now()) - kept.kept_at);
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
                                 .launch_time = launched,
                                 .window_step = LaunchWindowStep::None,
                                 .killed = killed,
                                 .child = false,
                                 .exit_code = std::nullopt});
}

}  // namespace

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
        st->games.insert(std::move(entry));
        emit_game_state(*st->shell, game.instance_id, game.profile_id, "running", std::nullopt, std::nullopt);
        asio::co_spawn(asio::make_strand(st->executor), watch_game_left(std::move(game)), [](std::exception_ptr error) {
            if (error) detail::report_escaped_exception(error);
        });
    }
}

}  // namespace vorn
