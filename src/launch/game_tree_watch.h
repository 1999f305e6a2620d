#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "launch/game_tree.h"
#include "runtime/cancel_signal.h"

namespace vorn {

// How often a running game's processes are looked over, so that the launcher knows all of them
// should the top end first (the client's Java crashes while its server runs) or the launcher end
// before the game does.
inline constexpr auto kGameTreeLookInterval = std::chrono::seconds(2);
// What is left of a game whose top has ended is asked to end and given this long, the time a world
// server takes to save on a slow drive (as long as a system gives a service to stop), before it is
// ended.
inline constexpr auto kGameRemainsPatience = std::chrono::seconds(90);

// What a watch tells as it goes.
struct GameWatchReports {
    // It has seen more of the game: kept for a later start.
    GameSeenChanged seen = [](const GameSeen&) {};
    // Lines of the launcher's own for the game's console.
    std::function<void(std::vector<std::string>)> console = [](std::vector<std::string>) {};
    // Asked after every look: the Java files of the game's processes that have ended are made
    // private where they lie then, not only at the game's end.
    std::function<void(const GameSeen&)> java_files = [](const GameSeen&) {};
};

// Follows a running game until its top ends (`top_pidfd` becomes readable; the caller keeps it):
// its processes, looked over every few seconds, and the Java files they name after themselves at
// the top of its build's folder, judged the moment they appear. At the kill switch every process
// of the game is killed, the top last. Whether it was killed.
boost::asio::awaitable<bool> follow_game_tree(int top_pidfd, GameSeen& seen, std::shared_ptr<CancelSignal> kill_switch,
                                              GameWatchReports reports);

// Once the top has ended, what is left of the game is asked to end (SIGTERM) and, still there after
// `patience`, ended (SIGKILL); killed at once when the game was stopped, or is stopped meanwhile
// (the game still counts as running). The console says what it waits for, then how the wait
// ended: what Stop ended, that it all ended, or what was ended when the time ran out. Returns once
// none of it runs. `top_holds_number`: the top is the launcher's
// child, not reaped yet.
boost::asio::awaitable<void> end_game_remains(GameSeen& seen, bool top_holds_number, bool stopped,
                                              std::shared_ptr<CancelSignal> kill_switch, GameWatchReports reports,
                                              std::chrono::steady_clock::duration patience = kGameRemainsPatience);

}  // namespace vorn
