#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "launch/game_lines.h"
#include "launch/running_games.h"
#include "platform/shell.h"

namespace vorn {

struct AppState;

inline constexpr std::string_view kGameStateEvent = "game://state";
inline constexpr std::string_view kGameLogEvent = "game://log";

// A batch of "game://log" holds at most this many lines and waits at most this long after its
// first line, so a chatty game produces a few events a second rather than one per line.
inline constexpr std::size_t kLogBatchLines = 400;
inline constexpr std::chrono::milliseconds kLogBatchWindow{60};

struct GameLogEvent {
    std::string instance_id;
    std::vector<GameLogLine> lines;
};

template <>
struct JsonRecord<GameLogEvent> {
    static constexpr std::string_view name = "GameLogEvent";
    static constexpr auto fields =
        std::make_tuple(required("instance_id", &GameLogEvent::instance_id), required("lines", &GameLogEvent::lines));
};

GameStateEvent game_state_event(const std::string& instance_id, const std::string& profile_id,
                                const std::string& state, std::optional<std::int32_t> exit_code,
                                const std::optional<std::filesystem::path>& crash_report);
void emit_game_state(Shell& shell, const std::string& instance_id, const std::string& profile_id,
                     const std::string& state, std::optional<std::int32_t> exit_code,
                     const std::optional<std::filesystem::path>& crash_report);

// Reads one output pipe of the game until it ends, fails or is cancelled, and sends each line (an
// unfinished last line too) with the secrets redacted. Once the forwarder has gone it keeps reading
// and drops lines, so the game never blocks on a full pipe.
boost::asio::awaitable<void> read_game_stream(std::shared_ptr<boost::asio::posix::stream_descriptor> pipe,
                                              std::string stream, GameLineChannel::Sender sender,
                                              std::vector<std::string> secrets);

// Batches the instance's lines into its log buffer and "game://log" events until the channel has
// closed and is drained.
boost::asio::awaitable<void> forward_game_log(Shell& shell, std::string instance_id,
                                              std::shared_ptr<GameLogBuffer> buffer,
                                              std::shared_ptr<GameLineChannel> channel);

// The newest entry of "crash-reports" in the game folder written at or after `since`: regular
// files only, none the Java left (`is_kept_jvm_leaving`), the last listed winning a tie. None when the
// folder cannot be listed.
std::optional<std::filesystem::path> newest_crash_report(const std::filesystem::path& game_dir,
                                                         std::filesystem::file_time_type since);

// What a game's start did to the window, kept with the game so that its end undoes what was done
// then, whatever the settings say by that time.
enum class LaunchWindowStep {
    None,       // the window was left as it was
    Minimized,  // minimised by choice: it comes back by itself only after a crash
    PutAway,    // hidden, or minimised where no tray could bring a hidden window back: back at the end
    InTheTray,  // closed to the tray, whose icon brings it back: it stays there unless the tray has gone
};

// The launcher's own `lines` about a game (what its Java left, and where it went) into the game's
// console, kept for a later page and sent to this one.
void tell_game_console(Shell& shell, const std::string& instance_id, GameLogBuffer& buffer,
                       std::vector<std::string> lines);

// Reports the end, removes the instance, sets the presence back when it was the last one and
// brings the window back from what the start did to it.
// A Java's crash log that stayed in the build's folder comes with it, for the crash dialog to name.
void finish_game(Shell& shell, AppState& st, const std::string& instance_id, const std::string& profile_id,
                 const std::string& state, std::optional<std::int32_t> exit_code,
                 const std::optional<std::filesystem::path>& crash_report, LaunchWindowStep window_step,
                 const std::optional<CrashLogLeft>& crash_log_left = std::nullopt);

// Whether the launcher's window still exists.
bool main_window(Shell& shell);

}  // namespace vorn
