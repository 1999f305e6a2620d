#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

// A local account of the machine, made for one test run.
struct LocalAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // its own private group
    std::filesystem::path home;
};

// Two throwaway accounts, `user` and `other`, each with its own private group and a home under
// /home that everyone may enter (0755, as useradd makes homes on Debian), and a group `shared`
// that both belong to. They go at the end with their homes and with what they left in the
// folders everyone may write. Accounts of earlier runs that crashed go when the next run starts.
// Making accounts takes root; `unavailable` says why it cannot be done where it cannot.
class LocalAccounts {
public:
    static std::optional<std::string> unavailable();

    LocalAccounts();  // throws std::runtime_error when an account cannot be made
    ~LocalAccounts();
    LocalAccounts(const LocalAccounts&) = delete;
    LocalAccounts& operator=(const LocalAccounts&) = delete;

    const LocalAccount& user() const { return user_; }
    const LocalAccount& other() const { return other_; }
    const std::string& shared_group() const { return shared_group_; }

private:
    LocalAccount user_;
    LocalAccount other_;
    std::string shared_group_;
};

// What a command run as an account gave.
struct CommandOutcome {
    int status = -1;     // the exit status; 128 + the signal for a killed command
    std::string output;  // standard output and error together
};

// The environment an account's programs get here: its home with its own XDG folders in it, and
// no session bus, so nothing reaches a desktop service of the account that runs the tests.
std::map<std::string, std::string> environment_of(const LocalAccount& account);

// The command line that runs a program as `account`: its own ids and groups and umask 002, the
// usual umask of a desktop session with private groups. The program and its arguments follow.
std::vector<std::string> command_as(const LocalAccount& account);

// Runs `script` with /bin/sh as `account`, with `environment_of` as its whole environment.
CommandOutcome run_as(const LocalAccount& account, const std::string& script);

// Starts a child of this process that becomes `account` (ids, groups, umask 002) and ends with
// the status `body` gives. For what must react to events in the middle of a command of the
// tests, which a script started before or after the command cannot.
pid_t start_as(const LocalAccount& account, std::function<int()> body);

// The same under the process id `pid`, as a process the kernel happened to hand that number would
// be: for a number a process of the user's left free. -1 when the number is taken. The child is
// made without fork's care for the other threads of this process, so `body` makes system calls
// only (no allocation).
pid_t start_as_with_pid(const LocalAccount& account, pid_t pid, std::function<int()> body);

// Puts `program` where every account may run it: a hard link (or a copy, across file systems)
// at `place`, whose folder is made for it. A build tree may lie where other accounts cannot
// enter, under a developer's home.
void place_program(const std::filesystem::path& program, const std::filesystem::path& place);

// Gives `path` and everything below it to `account` (links themselves, never what they lead to).
void give_to(const LocalAccount& account, const std::filesystem::path& path);

}  // namespace vorn::testing
