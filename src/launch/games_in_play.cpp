#include "launch/games_in_play.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/own_file.h"
#include "fsutil/paths.h"
#include "fsutil/stored_json.h"
#include "fsutil/time.h"
#include "fsutil/tree_trust.h"
#include "installer/install_record.h"
#include "launch/game_leavings.h"
#include "launch/process_facts.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Which trees a game runs from is the user's business alone.
constexpr mode_t kGamesInPlayMode = 0600;

std::vector<fs::path> paths_of(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

std::optional<ProcessStat> running_stat(std::int64_t pid) {
    const FileDescriptor process = open_process(pid);
    if (process.get() < 0) return std::nullopt;
    auto stat = process_stat(process.get());
    if (!stat || stat->ended() || process_real_uid(process.get()) != ::getuid()) return std::nullopt;
    return stat;
}

// Whether the process the record names is its game's top still running: the user's own, of this
// boot, started at the recorded moment. The top is the process the launch started, whatever it
// runs since and wherever it works: a start script's shell that runs the client as its child, a
// client that runs a Java of its own or changes its folder. Nothing else has that start: a later
// process given the number started later, and another account's is not the user's. The record is
// the user's own file (`read_games`), so only the user could have it name another of their processes.
bool top_runs(const GameInPlay& game) {
    if (game.trees.empty() || game.boot_id != boot_id()) return false;
    const auto stat = running_stat(game.pid);
    return stat && stat->start_ticks == game.start_ticks;
}

GameTree tree_of(const GameInPlay& game) {
    return GameTree{.top = GameMember{game.pid, game.start_ticks}, .trees = paths_of(game.trees), .mark = game.mark};
}

// Whether something of the game runs on after its top has ended: a process that carries its mark,
// or one the launcher saw as the game's, wherever it went since.
bool remains_run(const GameInPlay& game) {
    if (game.trees.empty() || game.boot_id != boot_id()) return false;
    return !find_game_processes(tree_of(game), false, game.members).members.empty();
}

bool still_runs(const GameInPlay& game) { return top_runs(game) || remains_run(game); }

// What this process knows of the games in play: the file is changed by one caller at a time.
struct InPlayState {
    std::mutex lock;
    // The games this launcher watches; their ends are its own to settle.
    std::set<std::int64_t> watched_here;
    // The trees of games an earlier launcher left running, held in play until they are gone.
    std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<TreesInPlay>> left_running;
};

// Never destroyed: the trees it holds leave the record's set of trees in play when they go, and
// that set may be gone already at the process's end.
InPlayState& in_play_state() {
    static auto* state = new InPlayState;
    return *state;
}

// Every look of a game tells the processes of the games kept here by their marks: theirs, not its.
void note_marks_of(const std::vector<GameInPlay>& games) {
    std::vector<std::string> marks;
    for (const GameInPlay& game : games) marks.push_back(game.mark);
    note_marks_in_play(std::move(marks));
}

// The file's games. Read only when it is a plain file of the user's alone, never through a link:
// anything else could have been put there by another account, to have the launcher take what that
// account wrote into the record as the game's; it is removed unread.
std::vector<GameInPlay> games_in_file(const fs::path& app_dir) {
    const fs::path file = app_dir / kGamesInPlayFile;
    const OwnFileRead own = read_own_file(file);
    if (!own.bytes && own.refused.empty()) return {};
    if (own.bytes) {
        if (auto parsed = read_json_text_as<GamesInPlay>(*own.bytes)) return std::move(parsed->games);
    }
    std::fprintf(stderr, "[launch] %s is dropped unread: %s\n", path_display_text(file).c_str(),
                 own.refused.empty() ? "it does not read" : own.refused.c_str());
    std::error_code ec;
    fs::remove(file, ec);
    return {};
}

// The file's games, their marks noted.
std::vector<GameInPlay> read_games(const fs::path& app_dir) {
    std::vector<GameInPlay> games = games_in_file(app_dir);
    note_marks_of(games);
    return games;
}

void write_games(const fs::path& app_dir, const std::vector<GameInPlay>& games) {
    const fs::path file = app_dir / kGamesInPlayFile;
    note_marks_of(games);
    if (games.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) std::fprintf(stderr, "[launch] %s stays: %s\n", path_display_text(file).c_str(), ec.message().c_str());
        return;
    }
    if (auto written = write_file_atomic(file, write_json(GamesInPlay{games}).dump(2), kGamesInPlayMode); !written) {
        std::fprintf(stderr, "[launch] the games in play were not kept in %s: %s\n", path_display_text(file).c_str(),
                     app_error_message(written.error()).c_str());
    }
}

// What the launcher saw of the game's processes, which its Java files are named after.
JavaFilesOwned java_files_of(const GameInPlay& game) {
    JavaFilesOwned owned{.processes = game.members, .judged = {}};
    owned.processes.push_back(GameMember{game.pid, game.start_ticks});
    return owned;
}

}  // namespace

std::optional<GameInPlay> game_in_play(pid_t pid, const std::string& mark, const fs::path& data_dir,
                                       const std::vector<fs::path>& trees, const fs::path& game_dir) {
    const FileDescriptor process = open_process(pid);
    const auto stat = process.get() < 0 ? std::nullopt : process_stat(process.get());
    std::string boot = boot_id();
    if (!stat || boot.empty()) return std::nullopt;
    GameInPlay game{.pid = pid,
                    .boot_id = std::move(boot),
                    .start_ticks = stat->start_ticks,
                    .kept_at = static_cast<std::int64_t>(unix_now()),
                    .data_dir = data_dir.string(),
                    .trees = {},
                    .game_dir = game_dir.string(),
                    .profile_id = std::nullopt,
                    .members = {},
                    .mark = mark,
                    .untold_end = std::nullopt};
    for (const fs::path& tree : trees) game.trees.push_back(tree.string());
    return game;
}

void keep_game_in_play(const fs::path& app_dir, const GameInPlay& game) {
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    state.watched_here.insert(game.pid);
    std::vector<GameInPlay> games = read_games(app_dir);
    std::erase_if(games, [&](const GameInPlay& kept) { return kept.pid == game.pid; });
    games.push_back(game);
    write_games(app_dir, games);
}

void note_game_members(const fs::path& app_dir, std::int64_t pid, const std::vector<GameMember>& members) {
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    std::vector<GameInPlay> games = read_games(app_dir);
    const auto game = std::ranges::find(games, pid, &GameInPlay::pid);
    if (game == games.end() || game->members == members) return;
    game->members = members;
    write_games(app_dir, games);
}

GameSeenChanged game_members_noted_in(const fs::path& app_dir) {
    return [app_dir](const GameSeen& seen) { note_game_members(app_dir, seen.tree.top.pid, seen.members); };
}

void note_game_end_untold(const fs::path& app_dir, std::int64_t pid, std::optional<GameEndSeen> untold) {
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    std::vector<GameInPlay> games = read_games(app_dir);
    const auto game = std::ranges::find(games, pid, &GameInPlay::pid);
    if (game == games.end() || (!game->untold_end && !untold)) return;
    game->untold_end = untold;
    write_games(app_dir, games);
}

void forget_game_in_play(const fs::path& app_dir, std::int64_t pid) {
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    state.watched_here.erase(pid);
    std::vector<GameInPlay> games = read_games(app_dir);
    if (std::erase_if(games, [pid](const GameInPlay& kept) { return kept.pid == pid; }) > 0) write_games(app_dir, games);
}

SettledGames settle_games_left(const fs::path& app_dir, const fs::path& data_dir,
                               const std::vector<std::string>& secrets) {
    SettledGames settled;
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(app_dir / kGamesInPlayFile, ec)) && state.left_running.empty()) return settled;
    std::vector<GameInPlay> games = read_games(app_dir);
    const std::size_t kept = games.size();
    const std::string here = normalize_path_lexically(data_dir).string();
    std::set<std::pair<std::int64_t, std::uint64_t>> running;
    std::vector<GameInPlay> left;
    for (GameInPlay& game : games) {
        const bool ours = normalize_path_lexically(game.data_dir).string() == here;
        const bool watched = state.watched_here.contains(game.pid);
        const bool runs = !watched && still_runs(game);
        const auto key = std::pair(game.pid, game.start_ticks);
        if (watched || (runs && !ours)) {
            left.push_back(std::move(game));
        } else if (runs) {
            running.insert(key);
            auto& trees = state.left_running[key];
            if (!trees) trees = std::make_shared<TreesInPlay>(paths_of(game.trees));
            left.push_back(std::move(game));
        } else if (ours) {
            // Its trees leave play first: the end's own core file is no other game's.
            state.left_running.erase(key);
            // No launcher saw it end: what it wrote beside itself until now is taken as its end
            // would have taken it, wherever its trees are the user's alone at this moment.
            GameLeavings leavings =
                settle_game_end(data_dir, paths_of(game.trees), game.game_dir, secrets, java_files_of(game));
            std::move(leavings.lines.begin(), leavings.lines.end(), std::back_inserter(settled.lines));
            // Its launcher saw it end but was gone before the page heard: this start tells it.
            if (game.untold_end) {
                settled.untold.push_back(EndUntold{.game = std::move(game),
                                                   .crash_log = std::move(leavings.crash_log),
                                                   .crash_log_left = std::move(leavings.crash_log_left)});
            }
        }
        // A game of a data folder the launcher no longer uses, gone, is not its to settle.
    }
    games = std::move(left);
    // Held only while their games run: a game found gone above has had its end settled.
    std::erase_if(state.left_running, [&](const auto& held) { return !running.contains(held.first); });
    settled.running = running.size();
    if (games.size() != kept) write_games(app_dir, games);
    return settled;
}

std::vector<GameLeftRunning> take_over_games_left(const fs::path& app_dir, const fs::path& data_dir) {
    std::vector<GameLeftRunning> taken;
    InPlayState& state = in_play_state();
    std::scoped_lock hold(state.lock);
    if (state.left_running.empty()) return taken;
    const std::string here = normalize_path_lexically(data_dir).string();
    for (GameInPlay& game : read_games(app_dir)) {
        if (state.watched_here.contains(game.pid) || normalize_path_lexically(game.data_dir).string() != here) continue;
        const auto held = state.left_running.find(std::pair(game.pid, game.start_ticks));
        if (held == state.left_running.end()) continue;
        // Opened first, judged after: a descriptor taken as the number passed to a new process
        // would name that process, whose start differs. A game whose top has ended is taken over
        // for what is left of it.
        int pidfd = open_pidfd(game.pid);
        if (pidfd >= 0 && !top_runs(game)) {
            ::close(pidfd);
            pidfd = -1;
        }
        if (pidfd < 0 && !remains_run(game)) continue;
        state.watched_here.insert(game.pid);
        taken.push_back(GameLeftRunning{.game = std::move(game), .pidfd = pidfd, .trees = std::move(held->second)});
        state.left_running.erase(held);
    }
    return taken;
}

}  // namespace vorn
