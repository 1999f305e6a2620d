#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json_record.h"

namespace vorn {

// A game is the process a launch started (the top: the build's program, often a start script) and
// everything it runs, at any depth: the client's Java and the singleplayer server's Java the client
// runs. The top starts a session of its own, which bears its number; what it runs stays in it.
// A number alone names nobody for long: a process of the game is its number and its start.
struct GameMember {
    std::int64_t pid = 0;
    std::uint64_t start_ticks = 0;
    auto operator<=>(const GameMember&) const = default;
};

template <>
struct JsonRecord<GameMember> {
    static constexpr std::string_view name = "GameMember";
    static constexpr auto fields =
        std::make_tuple(required("pid", &GameMember::pid), required("start_ticks", &GameMember::start_ticks));
};

// The variable a launch puts into the game's environment, with a value of its own for each game.
// Every process the game starts inherits its environment, and the kernel keeps the one each
// process started with: the mark goes with the game's processes through a shell, a wrapper, a new
// session, a fork whose parent ends at once, and a launcher that was quit, where parents and
// sessions are lost.
inline constexpr std::string_view kGameMarkVariable = "VORN_GAME_MARK";

// A mark no other game shares.
std::string new_game_mark();

// What the launcher's desktop opener puts in place of the game's mark in what the game hands the
// desktop to open (a browser for a link, a file manager for a folder, a viewer for a file): this
// and the mark. That program, and all that starts from it later, is the user's, not the game's.
inline constexpr std::string_view kHandedToDesktop = "desktop:";

// The value of `kGameMarkVariable` in what the game with `mark` handed the desktop.
std::string handed_to_desktop(std::string_view mark);

// The marks of the games in play (`games_in_play.json` as this launcher last read or wrote it):
// a process carrying one of them, or what that game handed the desktop, is that game's business,
// never another's. Any other value of `kGameMarkVariable` was not the launcher's doing and tells
// nothing.
void note_marks_in_play(std::vector<std::string> marks);

// What tells a game's processes from everything else of the user's.
struct GameTree {
    GameMember top;
    // The folders it runs from (the build's folder first), where its Java leaves its files.
    std::vector<std::filesystem::path> trees;
    // The value of `kGameMarkVariable` in the game's environment; empty for a game started by a
    // launcher that gave none, which is told by its parents and its session alone.
    std::string mark;
};

// The game's processes found running, besides the top, whatever each runs and however late it
// started what it runs: a shell that sleeps before it starts the server's Java, a restart loop
// between two tries, a helper in Python. A process is the game's when it carries the game's mark,
// or is a child of the game's (one that dropped its environment), or, with neither to tell, is an
// orphan in the game's session while that session is the game's (below) or one the launcher saw
// as the game's. What the game handed the desktop through the launcher's opener carries the
// hand-off (`kHandedToDesktop`) instead, and is the user's with all that starts from it.
struct GameProcesses {
    std::vector<GameMember> members;
    // Processes that may be the game's but could not be told, left alone: lines for standard error.
    std::vector<std::string> left_alone;
    // Whether one of `members` was caught in its exec, or started a moment ago (a fork that may not
    // have run the program it was made for yet): a look a moment later may tell otherwise, the
    // launcher's opener among them.
    bool unsettled = false;
};

// The session bearing the top's number is the game's while the top holds that number (`top_holds_number`:
// it runs, or it is the launcher's child not yet reaped), and while a process of the game the launcher
// has seen (`known`) still runs in it: the number of a session is nobody else's while any of it runs.
// Without either, an unmarked process in that session is not taken as the game's: the number may be
// another's by now. Blocking: reads /proc.
GameProcesses find_game_processes(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known);

// The processes in the game's session (`tree.top`'s) that the user started but that raised their
// rights (a setuid program): nothing tells whether they are the game's, and they are left alone.
// Blocking: reads every process's stat.
std::vector<GameMember> raised_rights_in_session(const GameTree& tree);

// Lines for standard error naming those of `raised` (found by `raised_rights_in_session` a moment
// before) that still run in the game's session with their rights raised: a process of the game
// caught in its exit looks, for that moment, like one that raised its rights. Blocking.
std::vector<std::string> still_raised_rights(const GameTree& tree, const std::vector<GameMember>& raised);

// The process `pid` as one of the game's, when it is (running or ended, not reaped yet): what names a
// Java's file after itself is judged the moment the file appears. Taken by its mark, by having been
// seen, or by the game's session while the top holds its number (`top_holds_number`, which the
// caller checks again after).
std::optional<GameMember> game_process_now(const GameTree& tree, std::int64_t pid, const std::vector<GameMember>& known,
                                           bool top_holds_number);

// Sends `signal` to `member` through a descriptor that is checked to name it: a process given the
// number since is never signalled. False when it has ended or could not be reached.
bool signal_game_process(const GameMember& member, int signal);

// The name of the program process `pid` runs, for the console; its number where it cannot be read.
std::string process_program_name(std::int64_t pid);

// Looks for a game's processes again and again, reading again only what may have changed since the
// last look: the user's processes that started after the game's top and ran then, and those started
// since, whose numbers follow the last number handed out then (unless the numbers may have wrapped
// around meanwhile, when every process is read again). A game is looked over every few seconds
// while it runs and its end waits for a look: reading every process each time costs a few
// milliseconds on a desktop.
class GameLooks {
public:
    // As `find_game_processes`.
    GameProcesses find(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known);

    // How far the system had got in handing out processes and their numbers.
    struct Census {
        std::uint64_t forks = 0;
        std::int64_t last_pid = 0;
    };

    // Where a process came from, as its environment tells: the game, the game through the
    // desktop's opener, another game in play, or nothing the launcher wrote; or nothing yet, while
    // it is in the middle of its exec.
    enum class Origin : std::uint8_t { Unread, Marked, Handed, AnotherGames, Untold, InExec };
    // What a look learnt of a process, kept while it runs.
    struct Facts {
        std::uint64_t start_ticks = 0;
        Origin origin = Origin::Unread;
    };
    using KnownFacts = std::map<std::int64_t, Facts>;

private:
    std::optional<Census> census_;
    // The user's processes that started after the top, as the last look read them.
    std::vector<std::int64_t> since_top_;
    KnownFacts facts_;
};

// Everything the launcher has seen of a game, ended processes too: which Java files are its own.
struct GameSeen {
    explicit GameSeen(GameTree of, std::vector<GameMember> seen = {}) : tree(std::move(of)), members(std::move(seen)) {}

    GameTree tree;
    std::vector<GameMember> members;
    GameLooks looks;
    // The Java files at the top of the build's folder judged when they appeared, by their names:
    // whether the process they are named after was the game's then.
    std::map<std::string, bool> java_files;

    // Looks for the game's processes (`GameLooks::find`) as they run now.
    GameProcesses find(bool top_holds_number) { return looks.find(tree, top_holds_number, members); }
    // Adds what was not seen yet; whether anything was.
    bool add(const std::vector<GameMember>& found);
};

// Told, on the watch's strand, whenever the launcher has seen more of the game.
using GameSeenChanged = std::function<void(const GameSeen&)>;

}  // namespace vorn
