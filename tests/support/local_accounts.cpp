/*
 * Makes throwaway Linux accounts with the system's account tools and runs commands or code as
 * them. The constructor clears what finished runs left, makes the shared group and then the two
 * accounts that join it; the destructor goes the other way round. Names hold the process id of
 * their run, which is how a later run tells leftovers from accounts in use. Code gets an account's
 * ids through a setpriv command line or in a child that switches by itself.
 */
#include "support/local_accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// Every account and group of these runs is named "<prefix><pid of the run><role>", so that the
// accounts of a run that crashed are told from those of runs still going.
constexpr std::string_view kNamePrefix = "vorntest";
constexpr char kUserRole = 'u';
constexpr char kOtherRole = 'o';
constexpr char kSharedRole = 's';
constexpr std::string_view kHomesFolder = "/home";
// The folders where any account may leave files; what a throwaway account left there goes with it.
constexpr std::array<std::string_view, 4> kFoldersEveryoneMayWrite = {"/dev/shm", "/run/lock", "/tmp", "/var/tmp"};
// useradd and groupadd give up at once when another one holds the account files' lock, as the
// runs of parallel tests do.
constexpr int kAccountToolTries = 20;
constexpr auto kAccountToolPause = std::chrono::milliseconds(150);
constexpr int kKillRounds = 5;
constexpr mode_t kSessionUmask = 002;
constexpr mode_t kHomeMode = 0755;
constexpr int kSpawnFailed = 127;

// The pointers lead into `items`, which must outlive them unchanged; the null at the end is how
// exec knows where the list stops.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& item : items) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// A null `env` hands on this process's environment; a map replaces it whole. The status stays -1
// when the pipe or the wait fails.
CommandOutcome run_command(std::vector<std::string> argv, const std::map<std::string, std::string>* env) {
    CommandOutcome outcome;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<std::string> env_strings;
    if (env != nullptr) {
        for (const auto& [key, value] : *env) env_strings.push_back(key + "=" + value);
    }
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env_strings);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, c_argv[0], &actions, nullptr, c_argv.data(), env != nullptr ? c_env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        outcome.status = kSpawnFailed;
        outcome.output = "cannot start " + argv.front();
        return outcome;
    }
    char chunk[4096];
    // Reading comes before waiting, since a child that fills the pipe would block for good. The
    // end is seen once every write end is closed, the parent's own included.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n > 0) {
            outcome.output.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return outcome;
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string run_name(char role) { return std::string(kNamePrefix) + std::to_string(::getpid()) + role; }

// The run that made an account or group of that name is over.
bool made_by_a_finished_run(std::string_view name) {
    // At least one digit and a role must follow the prefix: "vorntest4321u" has 13 characters, so
    // 13 - 8 - 1 = 4 of them, "4321", are the digits.
    if (!name.starts_with(kNamePrefix) || name.size() < kNamePrefix.size() + 2) return false;
    const std::string_view digits = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const pid_t run = static_cast<pid_t>(std::stol(std::string(digits)));
    // Signal 0 only asks whether the process exists. If its number has gone to an unrelated
    // process, the run counts as still going and its accounts stay for a later sweep.
    return ::kill(run, 0) != 0 && errno == ESRCH;
}

// Ends every process the account runs, by its id, until none is left.
void end_processes_of(uid_t uid) {
    // A process can fork while /proc is being read, so a pass that found something is followed by
    // another, up to five.
    for (int round = 0; round < kKillRounds; ++round) {
        bool found = false;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat st {};
            if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
            found = true;
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        }
        if (!found) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The processes go first, so that they leave no new files behind. The files go before the account,
// because after userdel the uid may pass to a new account.
void remove_account(const std::string& name, uid_t uid) {
    end_processes_of(uid);
    for (std::string_view folder : kFoldersEveryoneMayWrite) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            struct stat st {};
            // lstat looks at a link's own owner, not its target's. A match goes with everything
            // below it.
            if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
            std::error_code removed;
            fs::remove_all(it->path(), removed);
        }
    }
    // -f: a killed process of the account may not have been reaped yet.
    run_command({"userdel", "-r", "-f", name}, nullptr);
    std::error_code ec;
    fs::remove_all(fs::path(kHomesFolder) / name, ec);
}

void remove_group(const std::string& name) { run_command({"groupdel", name}, nullptr); }

// Runs an account tool until it succeeds or `done` holds (an earlier try got through after all).
void run_account_tool(const std::vector<std::string>& argv, const std::function<bool()>& done) {
    // `done` is asked before the first try too, so an existing name is taken as it is. Twenty
    // failed tries sleep 20 * 150 ms = 3 s in all.
    CommandOutcome last;
    for (int attempt = 0; attempt < kAccountToolTries; ++attempt) {
        if (done()) return;
        last = run_command(argv, nullptr);
        if (last.status == 0 || done()) return;
        std::this_thread::sleep_for(kAccountToolPause);
    }
    throw std::runtime_error(argv.front() + " failed (" + std::to_string(last.status) + "): " + last.output);
}

LocalAccount make_account(const std::string& name, const std::string& shared_group) {
    const fs::path home = fs::path(kHomesFolder) / name;
    run_account_tool({"useradd", "--create-home", "--home-dir", home.string(), "--user-group", "--groups", shared_group,
                      "--shell", "/bin/sh", name},
                     [&] { return ::getpwnam(name.c_str()) != nullptr; });
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) throw std::runtime_error("the account " + name + " was made but cannot be found");
    LocalAccount account{name, entry->pw_uid, entry->pw_gid, home};
    std::error_code ec;
    fs::create_directories(home, ec);
    if (::chown(home.c_str(), account.uid, account.gid) != 0 || ::chmod(home.c_str(), kHomeMode) != 0) {
        throw std::runtime_error("cannot prepare the home of " + name);
    }
    return account;
}

void sweep_finished_runs() {
    // Collected first and removed after the walk, so that userdel does not change the account
    // files while getpwent reads them.
    std::vector<std::pair<std::string, uid_t>> accounts;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (made_by_a_finished_run(entry->pw_name)) accounts.emplace_back(entry->pw_name, entry->pw_uid);
    }
    ::endpwent();
    for (const auto& [name, uid] : accounts) remove_account(name, uid);
    // Read after the accounts are gone: userdel may have taken their private groups along, and
    // groupdel refuses a group that is still an account's primary one.
    std::vector<std::string> groups;
    ::setgrent();
    while (const group* entry = ::getgrent()) {
        if (made_by_a_finished_run(entry->gr_name)) groups.emplace_back(entry->gr_name);
    }
    ::endgrent();
    for (const auto& name : groups) remove_group(name);
}

}  // namespace

std::optional<std::string> LocalAccounts::unavailable() {
    if (::geteuid() != 0) {
        return "another local account is needed, and making throwaway accounts needs root (this run is uid " +
               std::to_string(::geteuid()) + ")";
    }
    for (const char* tool : {"useradd", "userdel", "groupadd", "groupdel", "setpriv"}) {
        if (run_command({"sh", "-c", std::string("command -v ") + tool}, nullptr).status != 0) {
            return std::string(tool) + " is not installed, so no throwaway accounts can be made";
        }
    }
    return std::nullopt;
}

// The names depend on process id and role alone, so keep one object alive at a time: a second in
// this process would share the first one's accounts and remove them.
LocalAccounts::LocalAccounts() : shared_group_(run_name(kSharedRole)) {
    sweep_finished_runs();
    run_account_tool({"groupadd", shared_group_}, [&] { return ::getgrnam(shared_group_.c_str()) != nullptr; });
    try {
        user_ = make_account(run_name(kUserRole), shared_group_);
        other_ = make_account(run_name(kOtherRole), shared_group_);
    } catch (...) {
        // No destructor runs when a constructor throws. user_ has a name only once make_account
        // returned it, so an empty name means there is no first account to remove.
        if (!user_.name.empty()) remove_account(user_.name, user_.uid);
        remove_group(shared_group_);
        throw;
    }
}

LocalAccounts::~LocalAccounts() {
    remove_account(other_.name, other_.uid);
    remove_account(user_.name, user_.uid);
    remove_group(shared_group_);
}

std::map<std::string, std::string> environment_of(const LocalAccount& account) {
    // The bus address is set to a dead path, not left out, because D-Bus libraries look for a bus
    // by other means when the variable is missing.
    return {
        {"HOME", account.home.string()},
        {"USER", account.name},
        {"LOGNAME", account.name},
        {"SHELL", "/bin/sh"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {"LANG", "C.UTF-8"},
        {"XDG_DATA_HOME", (account.home / "data").string()},
        {"XDG_CONFIG_HOME", (account.home / "config").string()},
        {"XDG_CACHE_HOME", (account.home / "cache").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus"},
    };
}

// The shell takes the first word added as $0 and the rest as $@, so adding "ls", "-l" runs `exec
// ls -l`, whose status is handed on. The umask must match kSessionUmask, which start_as uses.
std::vector<std::string> command_as(const LocalAccount& account) {
    return {"setpriv", "--reuid=" + std::to_string(account.uid), "--regid=" + std::to_string(account.gid),
            "--init-groups", "--", "/bin/sh", "-c", "umask 002 && exec \"$0\" \"$@\""};
}

CommandOutcome run_as(const LocalAccount& account, const std::string& script) {
    std::vector<std::string> argv = command_as(account);
    argv.insert(argv.end(), {"/bin/sh", "-c", script});
    const auto env = environment_of(account);
    return run_command(std::move(argv), &env);
}

namespace {

// The groups `account` is in, looked up before a child is made: the child only makes system calls.
std::vector<gid_t> groups_of(const LocalAccount& account) {
    // For 80 groups the first call fails and sets count to 80, and the second fills the enlarged
    // list. For three, the last resize drops the unused places.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// In the child: becomes `account` with `groups`, runs `body` and ends with its status.
[[noreturn]] void become_and_run(const LocalAccount& account, const std::vector<gid_t>& groups,
                                 const std::function<int()>& body) {
    // The user id goes last, since changing groups takes the root rights it gives up. Real,
    // effective and saved ids all change, so the child cannot switch back.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
        ::setresuid(account.uid, account.uid, account.uid) != 0) {
        ::_exit(kSpawnFailed);
    }
    ::umask(kSessionUmask);
    // Kept when `body` throws: an exception that got out would let the child go on with the
    // caller's code. _exit skips exit handlers and stream buffers copied from the parent.
    int status = kSpawnFailed;
    try {
        status = body();
    } catch (...) {
    }
    ::_exit(status);
}

// clone3's arguments, as far as a child of a chosen process id needs them.
struct CloneArgs {
    // The order and 64-bit width are the kernel's; it tells the structure's version by the size
    // passed, here 11 * 8 = 88 bytes.
    std::uint64_t flags = 0;
    std::uint64_t pidfd = 0;
    std::uint64_t child_tid = 0;
    std::uint64_t parent_tid = 0;
    std::uint64_t exit_signal = SIGCHLD;
    std::uint64_t stack = 0;
    std::uint64_t stack_size = 0;
    std::uint64_t tls = 0;
    std::uint64_t set_tid = 0;
    std::uint64_t set_tid_size = 0;
    std::uint64_t cgroup = 0;
};

}  // namespace

pid_t start_as(const LocalAccount& account, std::function<int()> body) {
    const std::vector<gid_t> groups = groups_of(account);
    const pid_t child = ::fork();
    if (child != 0) return child;
    become_and_run(account, groups, body);
}

pid_t start_as_with_pid(const LocalAccount& account, pid_t pid, std::function<int()> body) {
    const std::vector<gid_t> groups = groups_of(account);
    CloneArgs args;
    // The kernel takes a list of ids, one per nested process namespace; a single entry sets the id
    // in the innermost.
    args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child < 0) return -1;
    if (child != 0) return static_cast<pid_t>(child);
    become_and_run(account, groups, body);
}

void place_program(const fs::path& program, const fs::path& place) {
    fs::create_directories(place.parent_path());
    // create_directories obeys the umask, so the last folder is opened explicitly; those above it
    // keep the modes they have.
    fs::permissions(place.parent_path(), fs::perms(kHomeMode));
    std::error_code ec;
    fs::remove(place, ec);
    fs::create_hard_link(program, place, ec);
    // A link shares the program's mode, which a build made under a strict umask keeps from others.
    constexpr auto kOthersRun = fs::perms::others_read | fs::perms::others_exec;
    // A program of mode 0750 fails this test. It then gets a copy with 0755, since changing the
    // link's mode would change the built program's too.
    if (!ec && (fs::status(place).permissions() & kOthersRun) == kOthersRun) return;
    fs::remove(place, ec);
    fs::copy_file(program, place);
    fs::permissions(place, fs::perms(kHomeMode));
}

void give_to(const LocalAccount& account, const fs::path& path) {
    auto give = [&](const fs::path& p) {
        if (::lchown(p.c_str(), account.uid, account.gid) != 0) throw std::runtime_error("cannot give " + p.string());
    };
    give(path);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

}  // namespace vorn::testing
