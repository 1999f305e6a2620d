/*
 * Carries a game's output to the page and tells the page how the game's state changes. One reader
 * per pipe redacts secrets, cuts the bytes into lines and sends them into a GameLineChannel; a
 * single forwarder drains that channel in batches, first into the instance's GameLogBuffer, then
 * out as log events. The channel's limited capacity links the two: a slow forwarder makes the
 * readers wait. At the end of a game, its crash report can be looked up by time, and the instance
 * leaves the table of running games before the end is told.
 */
#include "launch/game_output.h"

#include <array>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "launch/crash_report.h"
#include "launch/game_leavings.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadBufferBytes = 8192;

}  // namespace

// Leaves `crash_log_left` empty; a caller that has one sets it on the returned event before
// sending it, as `finish_game` does.
GameStateEvent game_state_event(const std::string& instance_id, const std::string& profile_id,
                                const std::string& state, std::optional<std::int32_t> exit_code,
                                const std::optional<std::filesystem::path>& crash_report) {
    GameStateEvent event{instance_id, profile_id, state, exit_code, std::nullopt, std::nullopt};
    if (crash_report) event.crash_report = path_display_text(*crash_report);
    return event;
}

// Only tells the page: the table of running games is left as it is, so an end goes through
// `finish_game` instead.
void emit_game_state(Shell& shell, const std::string& instance_id, const std::string& profile_id,
                     const std::string& state, std::optional<std::int32_t> exit_code,
                     const std::optional<std::filesystem::path>& crash_report) {
    shell.emit(kGameStateEvent, write_json(game_state_event(instance_id, profile_id, state, exit_code, crash_report)));
}

// Runs until the pipe reports an error, end of file included. The sender is held throughout, so
// the channel cannot close while this stream may still bring lines.
asio::awaitable<void> read_game_stream(std::shared_ptr<asio::posix::stream_descriptor> pipe, std::string stream,
                                       GameLineChannel::Sender sender, std::vector<std::string> secrets) {
    SecretRedactor redactor(std::move(secrets));
    LineSplitter splitter;
    std::array<char, kReadBufferBytes> buffer{};
    std::vector<std::string> raw_lines;
    bool forwarder_gone = false;
    auto deliver = [&](const std::string& raw) -> asio::awaitable<void> {
        // Once the receiver has gone, lines are dropped but the pipe is still read to its end, as
        // a full pipe would block the game in its writes.
        if (forwarder_gone) co_return;
        GameLogLine line{stream, game_line_text(raw)};
        auto sending = sender.send(std::move(line));
        if (!co_await std::move(sending)) forwarder_gone = true;
    };
    while (true) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await pipe->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        // Bytes are handled before the error is looked at, so any that come along with one are not
        // lost.
        if (n > 0) {
            raw_lines.clear();
            splitter.feed(redactor.feed(std::string_view(buffer.data(), n)), raw_lines);
            for (const auto& raw : raw_lines) co_await deliver(raw);
        }
        if (ec) break;
    }
    // The order matters: the redactor's held tail may complete lines or lengthen the unfinished
    // one, so it goes through the splitter before the splitter gives up its last line.
    raw_lines.clear();
    splitter.feed(redactor.finish(), raw_lines);
    for (const auto& raw : raw_lines) co_await deliver(raw);
    if (auto last = splitter.finish()) co_await deliver(*last);
    sender.release();
}

// Must be the channel's only receiver. It ends when every sender is gone and the queue is empty.
asio::awaitable<void> forward_game_log(Shell& shell, std::string instance_id, std::shared_ptr<GameLogBuffer> buffer,
                                       std::shared_ptr<GameLineChannel> channel) {
    while (true) {
        auto batch = co_await channel->receive(kLogBatchLines);
        if (batch.empty()) break;
        // The deadline is set once, at the first lines of a batch, and not moved by later ones, so
        // a steady trickle cannot hold a batch back beyond the window.
        const auto deadline = std::chrono::steady_clock::now() + kLogBatchWindow;
        while (batch.size() < kLogBatchLines) {
            auto more = co_await channel->receive_until(kLogBatchLines - batch.size(), deadline);
            // Empty means the window has passed or the channel has closed; either way what was
            // gathered still goes out, and after a close the next `receive` ends the outer loop.
            if (more.empty()) break;
            std::move(more.begin(), more.end(), std::back_inserter(batch));
        }
        // The buffer gets its lines first, because the event below moves the batch away.
        buffer->append(batch);
        GameLogEvent event{instance_id, std::move(batch)};
        shell.emit(kGameLogEvent, write_json(event));
    }
    channel->close_receiver();
}

// The latest written file counts, with `since` itself included. With `since` at 100 and files
// written at 90, 120 and 120, the first is passed over and the later listed of the other two is
// returned. A folder that cannot be opened gives nothing.
std::optional<std::filesystem::path> newest_crash_report(const std::filesystem::path& game_dir,
                                                         std::filesystem::file_time_type since) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(game_dir / kCrashReportsFolder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Tells only of a failed step to the next entry: `increment` resets `ec`, so an entry
        // whose status or time could not be read is skipped without ending the search.
        if (ec) break;
        const fs::file_status status = it->symlink_status(ec);
        if (ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
        // The Java's own crash log is offered only when the game wrote no report of its own; one
        // moved in under a numbered name is a Java's all the same, and may be from an earlier
        // crash that the launch moved while this game ran.
        if (is_kept_jvm_leaving(it->path().filename().native())) continue;
        const fs::file_time_type written = it->last_write_time(ec);
        if (ec || written < since) continue;
        if (!best || written >= best_time) {
            best = it->path();
            best_time = written;
        }
    }
    return best;
}

// Goes straight to the buffer and the page, not through the channel, so these lines can overtake
// game output still queued there.
void tell_game_console(Shell& shell, const std::string& instance_id, GameLogBuffer& buffer,
                       std::vector<std::string> lines) {
    if (lines.empty()) return;
    std::vector<GameLogLine> batch;
    for (std::string& text : lines) batch.push_back(GameLogLine{"launcher", std::move(text)});
    buffer.append(batch);
    shell.emit(kGameLogEvent, write_json(GameLogEvent{instance_id, std::move(batch)}));
}

// Asks only whether the shell has an answer about the window, not what the answer is.
bool main_window(Shell& shell) { return shell.window_visible().has_value(); }

void finish_game(Shell& shell, AppState& st, const std::string& instance_id, const std::string& profile_id,
                 const std::string& state, std::optional<std::int32_t> exit_code,
                 const std::optional<std::filesystem::path>& crash_report, LaunchWindowStep window_step,
                 const std::optional<CrashLogLeft>& crash_log_left) {
    GameStateEvent end = game_state_event(instance_id, profile_id, state, exit_code, crash_report);
    end.crash_log_left = crash_log_left;
    // Out of the table before the page hears of the end, so that what it asks next (the running
    // games, a new launch of the same profile) already sees the game gone. The end is kept for the
    // next page, in case none is there to hear it (its process ended, or it is still loading).
    st.games.end_instance(end);
    shell.emit(kGameStateEvent, write_json(end));
    // Relies on the instance having left the table above; another game still running keeps the
    // presence as it is.
    if (!st.games.any_running()) set_presence(st.presence, "online", std::nullopt);
    bool restore = false;
    switch (window_step) {
        case LaunchWindowStep::None:
            break;
        case LaunchWindowStep::Minimized:
            // A minimized window comes back only for a crash, while one put away comes back after
            // any end.
            restore = state == "crashed";
            break;
        case LaunchWindowStep::PutAway:
            restore = true;
            break;
        case LaunchWindowStep::InTheTray:
            // A tray that went away during the game took the window's way back with it.
            restore = !shell.tray_shown();
            break;
    }
    if (!restore || !main_window(shell)) return;
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

}  // namespace vorn
