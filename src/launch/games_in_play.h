#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_record.h"
#include "launch/game_tree.h"
#include "launch/running_games.h"
#include "json/json_record.h"

namespace vorn {

// A game outlives the launcher that started it (a tray's Quit, a window closed where no tray
// shows), and then no launcher sees its end: what it wrote beside itself would be refused at the
// next Play as the user's. So each game in play is kept in the application folder until its end
// is settled, by the launcher that watched it or by a later one that finds it gone.
inline constexpr std::string_view kGamesInPlayFile = "games_in_play.json";

// How a game's top ended, as the launcher watching it saw it. Kept until the page has heard of the
// end: a launcher killed meanwhile (while the end takes the thousands of files a Java left, or
// waits for a server to save) leaves the end to the next start to tell, as it was.
struct GameEndSeen {
    std::optional<std::int32_t> exit_code;
    // Whether Stop ended it.
    bool stopped = false;
};

template <>
struct JsonRecord<GameEndSeen> {
    static constexpr std::string_view name = "GameEndSeen";
    static constexpr auto fields =
        std::make_tuple(optional("exit_code", &GameEndSeen::exit_code), defaulted("stopped", &GameEndSeen::stopped));
};

// One game as a later start of the launcher finds it again.
struct GameInPlay {
    std::int64_t pid = 0;
    // What tells the game apart from a later process given the same number: the boot it ran in
    // and its start, in clock ticks since that boot.
    std::string boot_id;
    std::uint64_t start_ticks = 0;
    // When its launch kept it, in Unix seconds.
    std::int64_t kept_at = 0;
    std::string data_dir;
    // The trees it runs from, its build's folder first.
    std::vector<std::string> trees;
    // The profile's game folder, where a Java's crash files go.
    std::string game_dir;
    // Its profile, so that a later launcher shows it as that profile's game.
    std::optional<std::string> profile_id;
    // The processes the launcher has seen of it besides the one it started: what a later launcher
    // ends of it should that one end first, and whose Java files are its own.
    std::vector<GameMember> members;
    // The mark in its environment, which everything it runs carries (`kGameMarkVariable`); empty for
    // a game kept by a launcher that gave none.
    std::string mark;
    // Its top's end, once seen, until the page has been told of the game's end.
    std::optional<GameEndSeen> untold_end;
};

template <>
struct JsonRecord<GameInPlay> {
    static constexpr std::string_view name = "GameInPlay";
    static constexpr auto fields =
        std::make_tuple(required("pid", &GameInPlay::pid), required("boot_id", &GameInPlay::boot_id),
                        required("start_ticks", &GameInPlay::start_ticks), required("kept_at", &GameInPlay::kept_at),
                        required("data_dir", &GameInPlay::data_dir), required("trees", &GameInPlay::trees),
                        required("game_dir", &GameInPlay::game_dir),
                        optional("profile_id", &GameInPlay::profile_id),
                        defaulted("members", &GameInPlay::members), defaulted("mark", &GameInPlay::mark),
                        omitted_if_none("untold_end", &GameInPlay::untold_end));
};

struct GamesInPlay {
    std::vector<GameInPlay> games;
};

template <>
struct JsonRecord<GamesInPlay> {
    static constexpr std::string_view name = "GamesInPlay";
    static constexpr auto fields = std::make_tuple(required("games", &GamesInPlay::games));
};

// The game just started as `pid` (a child not yet reaped) with `mark` in its environment, with what
// its end settles; none when the system does not tell who the process is.
std::optional<GameInPlay> game_in_play(pid_t pid, const std::string& mark, const std::filesystem::path& data_dir,
                                       const std::vector<std::filesystem::path>& trees,
                                       const std::filesystem::path& game_dir);

// Keeps `game` in the file of `app_dir`, written atomically and the user's alone, while this
// launcher watches it. A failure is said on standard error: the game runs on.
void keep_game_in_play(const std::filesystem::path& app_dir, const GameInPlay& game);

// What the launcher has seen of the game started as `pid`, kept for a later start.
void note_game_members(const std::filesystem::path& app_dir, std::int64_t pid, const std::vector<GameMember>& members);
// Notes what a watch sees of its game in the file of `app_dir`.
GameSeenChanged game_members_noted_in(const std::filesystem::path& app_dir);

// The top of the game started as `pid` has ended as `untold` tells, or, with none, the page has
// heard of the game's end: kept for a later start, should this launcher end in between.
void note_game_end_untold(const std::filesystem::path& app_dir, std::int64_t pid, std::optional<GameEndSeen> untold);

// The launcher that watched the game has settled its end.
void forget_game_in_play(const std::filesystem::path& app_dir, std::int64_t pid);

// The end of a game whose launcher saw its top end but was gone before it told the page, settled by
// a later start for that start to tell.
struct EndUntold {
    GameInPlay game;
    std::optional<std::filesystem::path> crash_log;
    std::optional<CrashLogLeft> crash_log_left;
};

// What became of the games an earlier launcher left in play.
struct SettledGames {
    // For the console: what was done with a Java's files.
    std::vector<std::string> lines;
    // How many of them still run.
    std::size_t running = 0;
    // The ends found settled here that no page has heard of.
    std::vector<EndUntold> untold;
};

// The games kept in the file of `app_dir` that no launcher of this process watches: one that is
// gone is settled as its end would have been (`settle_game_end`) and leaves the file; one that
// still runs from `data_dir` keeps its trees in play (`TreesInPlay`), so that what it writes
// there refuses no launch, until a later call finds it gone. The file is read only when it is a
// plain file of the user's alone, never through a link; another is dropped unread. Blocking.
SettledGames settle_games_left(const std::filesystem::path& app_dir, const std::filesystem::path& data_dir,
                               const std::vector<std::string>& secrets);

// A game an earlier launcher left running from this data folder, which this launcher now watches
// as its own: `pidfd` (owned by the caller) becomes readable at its top's end, -1 when the top has
// ended already and only what it left runs on; `trees` are held in play until that end is settled.
struct GameLeftRunning {
    GameInPlay game;
    int pidfd = -1;
    std::shared_ptr<TreesInPlay> trees;
};

// Takes over the games `settle_games_left` found still running from `data_dir` that no watcher of
// this process holds yet; their ends are then this launcher's to settle (`forget_game_in_play`).
std::vector<GameLeftRunning> take_over_games_left(const std::filesystem::path& app_dir,
                                                  const std::filesystem::path& data_dir);

}  // namespace vorn
