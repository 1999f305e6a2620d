#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "app/app_error.h"

namespace vorn {

// Where the game's output goes: pipes the launcher reads, or one open file both streams append to
// (the caller's, which it closes after the start).
struct GameOutput {
    int file_fd = -1;  // -1: pipes
};

struct GameSpawn {
    std::filesystem::path executable;
    std::vector<std::string> args;  // without the program name
    std::filesystem::path working_dir;
    std::vector<std::string> env;   // "NAME=value"
    GameOutput output;
};

// A started game's top process. It leads a session of its own; the pidfd is taken before anyone
// could reap the child, so it always names this process even after its id is handed to another one.
class GameProcess {
public:
    GameProcess() = default;
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;
    GameProcess(GameProcess&& other) noexcept;
    GameProcess& operator=(GameProcess&& other) noexcept;
    // Closes what is still open; a process that was never reaped is killed and reaped, so that no
    // zombie stays behind.
    ~GameProcess();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    // Read ends of the pipes, handed over to their readers (-1 once taken or without pipes).
    int take_stdout() { return std::exchange(stdout_fd_, -1); }
    int take_stderr() { return std::exchange(stderr_fd_, -1); }

    // Forced end of this process (what else of the game runs is the watch's to end). Does nothing
    // once the process has been reaped, so no recycled id is ever signalled.
    void kill();
    // Reaps the process once its pidfd is readable; none when the wait failed. A game ended by a
    // signal reports 128 plus the signal number, as shells do.
    std::optional<int> reap();
    // The exit code of the process once it has ended, as `reap` gives it, read without reaping it:
    // its number stays the game's meanwhile. None while it runs, or once reaped.
    std::optional<int> exit_code() const;

    friend Result<GameProcess> spawn_game(const GameSpawn& spawn);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool reaped_ = true;
};

// Starts the game with standard input from /dev/null. Fails with kind `game`, "Could not start
// the game: {detail}".
Result<GameProcess> spawn_game(const GameSpawn& spawn);

}  // namespace vorn
