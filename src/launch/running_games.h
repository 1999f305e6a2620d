#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/json_record.h"
#include "runtime/cancel_signal.h"

namespace vorn {

// One output line of a game instance.
struct GameLogLine {
    std::string stream;  // "out", "err" or "launcher"
    std::string text;
    // The line's place in the instance's whole output, from 0: a page that reads the buffer while
    // events keep coming joins the two on it.
    std::uint64_t seq = 0;
};

template <>
struct JsonRecord<GameLogLine> {
    static constexpr std::string_view name = "GameLogLine";
    static constexpr auto fields =
        std::make_tuple(required("stream", &GameLogLine::stream), required("text", &GameLogLine::text),
                        required("seq", &GameLogLine::seq));
};

// The recent output of one instance, oldest first, bounded so a chatty game cannot fill memory. The
// first line, the launch's own, stays first whatever follows: a page that reads the buffer later
// still sees what was started, and the lines that went are the oldest after it.
class GameLogBuffer {
public:
    static constexpr std::size_t kMaxLines = 5000;

    // Numbers the batch's lines on from the last line appended, then keeps them.
    void append(std::vector<GameLogLine>& batch);
    std::vector<GameLogLine> copy() const;

private:
    mutable std::mutex lock_;
    std::deque<GameLogLine> lines_;
    std::uint64_t next_seq_ = 0;
};

// One running game instance as the page sees it.
struct RunningGame {
    std::string instance_id;
    std::string profile_id;
    std::string profile_name;
    std::optional<std::uint32_t> pid;
    std::uint64_t started_at = 0;
};

template <>
struct JsonRecord<RunningGame> {
    static constexpr std::string_view name = "RunningGame";
    static constexpr auto fields = std::make_tuple(
        required("instance_id", &RunningGame::instance_id), required("profile_id", &RunningGame::profile_id),
        required("profile_name", &RunningGame::profile_name), optional("pid", &RunningGame::pid),
        required("started_at", &RunningGame::started_at));
};

// A Java's crash log that could not be moved out of the build's folder: where it stays (the
// user's alone, its tokens taken out) and why it could not go to the crash reports.
struct CrashLogLeft {
    std::string path;
    std::string why;
};

template <>
struct JsonRecord<CrashLogLeft> {
    static constexpr std::string_view name = "CrashLogLeft";
    static constexpr auto fields =
        std::make_tuple(required("path", &CrashLogLeft::path), required("why", &CrashLogLeft::why));
};

struct GameStateEvent {
    std::string instance_id;
    std::string profile_id;
    std::string state;  // "running", "exited", "crashed" or "killed"
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> crash_report;
    std::optional<CrashLogLeft> crash_log_left;
};

template <>
struct JsonRecord<GameStateEvent> {
    static constexpr std::string_view name = "GameStateEvent";
    using E = GameStateEvent;
    static constexpr auto fields =
        std::make_tuple(required("instance_id", &E::instance_id), required("profile_id", &E::profile_id),
                        required("state", &E::state), optional("exit_code", &E::exit_code),
                        optional("crash_report", &E::crash_report),
                        omitted_if_none("crash_log_left", &E::crash_log_left));
};

// An instance's end as the launcher keeps it for the pages: a crash comes with the last lines the
// game wrote, so that a page loaded after the game ended can still show what led up to it.
struct KeptGameEnd {
    std::string instance_id;
    std::string profile_id;
    std::string state;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> crash_report;
    std::optional<CrashLogLeft> crash_log_left;
    std::vector<GameLogLine> lines;
};

template <>
struct JsonRecord<KeptGameEnd> {
    static constexpr std::string_view name = "KeptGameEnd";
    using E = KeptGameEnd;
    static constexpr auto fields = std::make_tuple(
        required("instance_id", &E::instance_id), required("profile_id", &E::profile_id),
        required("state", &E::state), optional("exit_code", &E::exit_code),
        optional("crash_report", &E::crash_report), omitted_if_none("crash_log_left", &E::crash_log_left),
        required("lines", &E::lines));
};

// The table of running instances, keyed by instance id. Entries carry their log buffer and the
// sending half of their kill switch; the instance's waiter holds the same signal and waits on it.
class RunningGames {
public:
    // A page that has not come back for a long time (a window left in the tray) only needs the
    // latest ends; the rest are dropped, oldest first.
    static constexpr std::size_t kKeptEnds = 16;
    // As many lines as the page's console shows: a kept end carries no more than a page could show.
    static constexpr std::size_t kKeptEndLines = 800;

    struct Entry {
        RunningGame game;
        std::shared_ptr<GameLogBuffer> log = std::make_shared<GameLogBuffer>();
        std::shared_ptr<CancelSignal> kill_switch = std::make_shared<CancelSignal>();
    };

    void insert(Entry entry);
    void remove(const std::string& instance_id);
    // Takes the instance out of the table and keeps its end (a crash's with its last output lines)
    // until a page has shown it, in the same step, so that a page reading the table and then the ends
    // never misses the game.
    void end_instance(const GameStateEvent& end);
    // The kept ends, oldest first. Reading them leaves them kept: a page that reads an end may
    // end (its process, or the window stays in the tray) before the user ever sees it.
    std::vector<KeptGameEnd> kept_ends() const;
    // Forgets the instance's end once a page has shown it to the user; false when none is kept.
    bool end_seen(const std::string& instance_id);
    std::vector<RunningGame> running_games() const;
    bool any_running() const;
    std::shared_ptr<GameLogBuffer> log_of(const std::string& instance_id) const;
    // The instance's buffered output, copied under the table's lock then the buffer's; none when
    // the instance is not in the table.
    std::optional<std::vector<GameLogLine>> log_lines(const std::string& instance_id) const;
    // Takes the kill switch out of the entry, so that it is fired at most once; none when the
    // instance is gone or its switch was already taken.
    std::shared_ptr<CancelSignal> take_kill_switch(const std::string& instance_id);

    // Holds the profile for a launch that has begun: false when an instance of it runs or another
    // launch holds it. `insert` of the profile's instance, or `release_profile` on failure, ends
    // the hold; reserved profiles are not listed as running.
    // Fires the instance's kill switch the first time only; false when the instance is not in the
    // table. The entry stays until the instance's end has been handled.
    bool fire_kill_switch(const std::string& instance_id);

    bool reserve_profile(const std::string& profile_id);
    void release_profile(const std::string& profile_id);

private:
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::set<std::string> reserved_profiles_;
    std::deque<KeptGameEnd> ends_;
};

// A fresh instance id: 10 lower-case hexadecimal digits from a random version-4 UUID.
std::string new_instance_id();

}  // namespace vorn
