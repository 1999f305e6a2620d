#include "launch/game_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launch/process_facts.h"

namespace vorn {

namespace {

AppError start_failure(int error) { return AppError::game(fmt::format("Could not start the game: {}", std::strerror(error))); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// File actions and attributes of posix_spawn, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// A game outlives the launcher that started it, and its output pipes lose their reader when the
// launcher ends: the game starts with SIGPIPE ignored, so that its writes there fail instead of
// ending it. posix_spawn can only give a child the default action, and a child keeps what its
// parent ignores, so the launcher ignores SIGPIPE while the game is spawned; one spawn at a time,
// so that each puts back what was there before.
class SigpipeIgnoredForSpawn {
public:
    SigpipeIgnoredForSpawn() : hold_(lock()) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &before_);
    }
    ~SigpipeIgnoredForSpawn() { ::sigaction(SIGPIPE, &before_, nullptr); }
    SigpipeIgnoredForSpawn(const SigpipeIgnoredForSpawn&) = delete;
    SigpipeIgnoredForSpawn& operator=(const SigpipeIgnoredForSpawn&) = delete;

private:
    static std::mutex& lock() {
        static std::mutex spawning;
        return spawning;
    }
    std::lock_guard<std::mutex> hold_;
    struct sigaction before_ {};
};

}  // namespace

GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

GameProcess& GameProcess::operator=(GameProcess&& other) noexcept {
    if (this != &other) {
        this->~GameProcess();
        new (this) GameProcess(std::move(other));
    }
    return *this;
}

GameProcess::~GameProcess() {
    if (!reaped_) {
        kill();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(pidfd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

void GameProcess::kill() {
    if (reaped_ || pidfd_ < 0) return;
    signal_through(pidfd_, SIGKILL);
}

std::optional<int> GameProcess::reap() {
    if (reaped_) return std::nullopt;
    int status = 0;
    pid_t got = -1;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    reaped_ = true;
    if (got != pid_) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

std::optional<int> GameProcess::exit_code() const {
    if (reaped_) return std::nullopt;
    siginfo_t info{};
    int waited = -1;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited != 0 || info.si_pid != pid_) return std::nullopt;
    if (info.si_code == CLD_EXITED) return info.si_status;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return std::nullopt;
}

Result<GameProcess> spawn_game(const GameSpawn& spawn) {
    SpawnSetup setup;
    Pipe out;
    Pipe err;
    if (spawn.output.file_fd >= 0) {
        // One open file, so both streams share its position.
        posix_spawn_file_actions_adddup2(&setup.actions, spawn.output.file_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, spawn.output.file_fd, STDERR_FILENO);
    } else {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(start_failure(errno));
        out.read = fds[0];
        out.write = fds[1];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(start_failure(errno));
        err.read = fds[0];
        err.write = fds[1];
        posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write, STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The game gets its three streams and nothing else of the launcher's (sockets, the keyring's
    // connection, other games' pipes).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&setup.actions, spawn.working_dir.c_str());
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // A session of its own, which bears its number: what the game runs stays in it, whichever
    // process of the game ends first, and tells the game's processes from everything else.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    const std::string program = spawn.executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : spawn.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int error = 0;
    {
        SigpipeIgnoredForSpawn sigpipe_ignored;
        error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    }
    if (error != 0) return fail(start_failure(error));

    GameProcess process;
    process.pid_ = pid;
    process.reaped_ = false;
    process.pidfd_ = open_pidfd(pid);
    if (process.pidfd_ < 0) return fail(start_failure(errno));  // the destructor kills and reaps it
    close_fd(out.write);
    close_fd(err.write);
    process.stdout_fd_ = std::exchange(out.read, -1);
    process.stderr_fd_ = std::exchange(err.read, -1);
    return process;
}

}  // namespace vorn
