/*
 * Plays an imitation of a game run: log lines pass through a channel to a forwarder, and the way
 * the script ended is reported through finish_game. The entry point spawns one coroutine on a
 * strand, and inside it the script races the kill switch while the forwarder runs beside that
 * race. The outcome travels back as a SessionEnd, and finish_game is reached only once both the
 * race and the forwarder have completed. All pauses go through the clock in AppState, so its
 * speedup shortens the whole run.
 */
#include "launch/mock_game_session.h"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/mock/mock_backend.h"
#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/text_replace.h"
#include "fsutil/time.h"
#include "fsutil/unicode_text.h"
#include "launch/crash_report.h"
#include "launch/game_output.h"
#include "mods/mod_index.h"
#include "runtime/runtime.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kFixtureLineInterval{180};
constexpr std::chrono::milliseconds kCrashDelay{800};
constexpr std::chrono::milliseconds kTickInterval{250};
// At a speedup of 1, 240 ticks of 250 ms last 60 s, and a server line every 20 ticks means one
// each 5 s, 12 in all.
constexpr int kTicks = 240;
constexpr int kTicksPerServerLine = 20;
constexpr int kCrashExitCode = 101;

constexpr std::string_view kCrashLine = "thread 'Render thread' panicked at src/client/renderer:812:9: mock crash";
constexpr std::string_view kCrashReportText =
    "---- Vorn Client Crash Report (mock) ----\n"
    "\n"
    "Description: Rendering overlay\n"
    "\n"
    "thread 'Render thread' panicked at src/client/renderer:812:9\n";

// The state is "exited" with code 0, "crashed" with kCrashExitCode, or "killed" with no code at
// all.
struct SessionEnd {
    std::string state;
    std::optional<std::int32_t> exit_code;
};

asio::awaitable<void> send_line(GameLineChannel::Sender& sender, const char* stream, std::string text) {
    GameLogLine line{stream, std::move(text)};
    auto sending = sender.send(std::move(line));
    co_await std::move(sending);
}

// Both references must outlive this coroutine: script_or_kill keeps the sender in its own frame,
// and the clock lives in the AppState that run_session holds. Cancellation surfaces as an
// exception from a sleep or a send, so no SessionEnd is returned then.
asio::awaitable<SessionEnd> play_script(const MockGameClock& clock, GameLineChannel::Sender& sender,
                                        std::vector<std::string> lines, bool crash) {
    for (auto& line : lines) {
        co_await clock.sleep(kFixtureLineInterval);
        auto sending = send_line(sender, "out", std::move(line));
        co_await std::move(sending);
    }
    if (crash) {
        co_await clock.sleep(kCrashDelay);
        auto sending = send_line(sender, "err", std::string(kCrashLine));
        co_await std::move(sending);
        co_return SessionEnd{"crashed", kCrashExitCode};
    }
    for (int tick = 0; tick < kTicks; ++tick) {
        co_await clock.sleep(kTickInterval);
        // True on the last tick of each group of 20: ticks 19, 39 and so on up to 239, so the
        // first server line comes after 5 s rather than at once.
        if (tick % kTicksPerServerLine == kTicksPerServerLine - 1) {
            auto text = fmt::format(
                "[Server thread/INFO] Saving chunks for level 'ServerLevel[world]'/minecraft:overworld ({})", tick);
            auto sending = send_line(sender, "out", std::move(text));
            co_await std::move(sending);
        }
    }
    co_return SessionEnd{"exited", 0};
}

// Completes when the switch fires; a switch dropped without firing never completes it.
asio::awaitable<void> until_fired(std::shared_ptr<CancelSignal> signal) {
    // True means the switch fired. Returning on false as well would win the race in script_or_kill
    // and report a kill nobody asked for.
    if (co_await signal->wait()) co_return;
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Runs the script against the kill switch. A switch dropped without firing lets the script run on.
asio::awaitable<SessionEnd> script_or_kill(const MockGameClock& clock, std::shared_ptr<CancelSignal> kill_switch,
                                           GameLineChannel::Sender sender, std::vector<std::string> lines, bool crash) {
    using namespace asio::experimental::awaitable_operators;
    auto script = play_script(clock, sender, std::move(lines), crash);
    auto killed = until_fired(std::move(kill_switch));
    // The operator cancels the losing side and waits for it to end, so play_script no longer uses
    // its reference to the sender when that is released. Index 0 is the script's own end, index 1
    // the kill.
    auto outcome = co_await (std::move(script) || std::move(killed));
    sender.release();
    if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
    co_return SessionEnd{"killed", std::nullopt};
}

// Taking the session by value keeps its shared pointers alive in the coroutine frame for the whole
// run. The shell is a raw pointer and has to outlive the run by other means.
asio::awaitable<void> run_session(MockGameSession s) {
    using namespace asio::experimental::awaitable_operators;
    auto channel = std::make_shared<GameLineChannel>();
    GameLineChannel::Sender sender(channel);
    auto forwarder = forward_game_log(*s.shell, s.instance_id, s.buffer, channel);

    const std::uint64_t mods = installed_mod_count(*s.st, s.profile.id);
    const Json& fixtures = load_fixtures();
    std::vector<std::string> lines;
    // Without a "game_log" array the lines stay empty, and the script goes straight to the crash
    // or the ticks.
    if (auto it = fixtures.find("game_log"); it != fixtures.end() && it->is_array()) {
        lines = fill_log_placeholders(*it, s.build.version, s.build.minecraft_version, path_display_text(s.game_dir),
                                      mods);
    }
    // Matches anywhere in the name and in any case: "My CRASH test" crashes.
    const bool crash = lowercase_unicode(s.profile.name).find("crash") != std::string::npos;

    auto first = fmt::format("[mock] Launching {} ({} {})", s.build.executable, s.build.channel, s.build.version);
    // Put before either coroutine is awaited, and so before play_script sends its first line.
    sender.put(GameLogLine{"launcher", std::move(first)});

    SessionEnd end;
    auto session = script_or_kill(s.st->mock_game_clock, s.kill_switch, std::move(sender), std::move(lines), crash);
    auto both = co_await (std::move(session) && std::move(forwarder));
    end = std::move(both);

    std::optional<std::filesystem::path> crash_report;
    if (end.state == "crashed") {
        const auto folder = s.game_dir / kCrashReportsFolder;
        crash_report = folder / fmt::format("crash-mock-{}.txt", unix_now());
        if (!create_private_directories(folder)) (void)write_file_atomic(*crash_report, kCrashReportText);
    }
    finish_game(*s.shell, *s.st, s.instance_id, s.profile.id, end.state, end.exit_code, crash_report, s.window_step);
}

}  // namespace

std::vector<std::string> fill_log_placeholders(const Json& fixture_lines, const std::string& version,
                                               const std::string& minecraft_version, const std::string& game_dir,
                                               std::uint64_t mod_count) {
    std::vector<std::string> out;
    if (!fixture_lines.is_array()) return out;
    const std::string mods = std::to_string(mod_count);
    for (const auto& element : fixture_lines) {
        if (!element.is_string()) continue;
        // With a game_dir of "/g/{mods}" and 3 mods, "in {gamedir}" first becomes "in /g/{mods}"
        // and then "in /g/3".
        std::string line = replace_all(element.get_ref<const std::string&>(), "{version}", version);
        line = replace_all(line, "{mc}", minecraft_version);
        line = replace_all(line, "{gamedir}", game_dir);
        out.push_back(replace_all(line, "{mods}", mods));
    }
    return out;
}

void start_mock_game_session(MockGameSession session) {
    // Copied out first, because the arguments of co_spawn are evaluated in no fixed order and the
    // move could empty session.st before it is read.
    auto executor = session.st->executor;
    // The strand keeps the script, the kill wait and the forwarder from running at the same time
    // on different threads.
    asio::co_spawn(asio::make_strand(executor), run_session(std::move(session)), [](std::exception_ptr error) {
        if (error) detail::report_escaped_exception(error);
    });
}

}  // namespace vorn
