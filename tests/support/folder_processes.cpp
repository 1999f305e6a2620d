#include "support/folder_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vorn::testing {

namespace {

namespace fs = std::filesystem;

// A killed process ends at once; the bound only keeps one stuck in the kernel from hanging a test.
constexpr auto kEndTimeout = std::chrono::seconds(10);
// A group can start a process just before it is killed; another look catches such a late one.
constexpr int kEndRounds = 3;
// How /proc names the program of a process whose file was removed or replaced after it started.
constexpr std::string_view kRemovedProgramMark = " (deleted)";

struct ProcessEntry {
    pid_t pid;
    pid_t group;
    std::string program;
};

// Every running process whose program file can be read, this one aside: kernel threads and
// processes that have already ended have none.
std::vector<ProcessEntry> running_processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::error_code read_ec;
        std::string program = fs::read_symlink(it->path() / "exe", read_ec).string();
        const pid_t group = ::getpgid(pid);
        if (read_ec || group < 0 || pid == ::getpid()) continue;
        if (program.ends_with(kRemovedProgramMark)) program.resize(program.size() - kRemovedProgramMark.size());
        out.push_back({pid, group, std::move(program)});
    }
    return out;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until every process behind `pidfds` has ended (a process's pidfd becomes readable then).
void wait_for_ends(std::vector<int> pidfds) {
    const auto deadline = std::chrono::steady_clock::now() + kEndTimeout;
    while (!pidfds.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::vector<pollfd> watched;
        for (int fd : pidfds) watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        std::vector<int> still;
        for (const auto& w : watched) {
            if (w.revents == 0) {
                still.push_back(w.fd);
            } else {
                ::close(w.fd);
            }
        }
        pidfds = std::move(still);
    }
    for (int fd : pidfds) ::close(fd);
}

}  // namespace

std::vector<pid_t> processes_running_from(const fs::path& folder) {
    std::error_code ec;
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    const std::string prefix = ((ec ? folder : real_folder) / "").string();
    std::vector<pid_t> out;
    for (const auto& process : running_processes()) {
        if (process.program.starts_with(prefix)) out.push_back(process.pid);
    }
    return out;
}

std::vector<pid_t> end_processes_running_from(const fs::path& folder) {
    for (int round = 0; round < kEndRounds; ++round) {
        const std::vector<pid_t> found = processes_running_from(folder);
        if (found.empty()) return {};
        // A group shared with this process (one started without a group of its own) is not ended
        // whole: only the processes found in it are.
        std::set<pid_t> groups;
        for (pid_t pid : found) {
            const pid_t group = ::getpgid(pid);
            if (group > 0 && group != ::getpgrp()) groups.insert(group);
        }
        // Each is held by a pidfd before any signal goes out, so that the wait follows these very
        // processes even if their numbers are taken again.
        std::map<pid_t, int> held;
        for (const auto& process : running_processes()) {
            if (std::find(found.begin(), found.end(), process.pid) == found.end() && !groups.contains(process.group)) {
                continue;
            }
            if (const int fd = pidfd_open(process.pid); fd >= 0) held[process.pid] = fd;
        }
        for (pid_t group : groups) ::kill(-group, SIGKILL);
        for (const auto& [pid, fd] : held) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        std::vector<int> pidfds;
        for (const auto& [pid, fd] : held) pidfds.push_back(fd);
        wait_for_ends(std::move(pidfds));
    }
    return processes_running_from(folder);
}

std::vector<pid_t> processes_carrying(const std::string& entry) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        // An ended process not yet reaped shows an empty environment: it carries nothing.
        std::ifstream environ(it->path() / "environ", std::ios::binary);
        for (std::string item; std::getline(environ, item, '\0');) {
            if (item == entry) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

std::vector<pid_t> end_processes_carrying(const std::string& entry) {
    for (int round = 0; round < kEndRounds; ++round) {
        const std::vector<pid_t> found = processes_carrying(entry);
        if (found.empty()) return {};
        std::vector<int> pidfds;
        for (pid_t pid : found) {
            if (const int fd = pidfd_open(pid); fd >= 0) pidfds.push_back(fd);
        }
        for (int fd : pidfds) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        wait_for_ends(std::move(pidfds));
    }
    return processes_carrying(entry);
}

bool ends_within(pid_t pid, std::chrono::milliseconds wait) {
    const int fd = pidfd_open(pid);
    if (fd < 0) return true;
    pollfd ended{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&ended, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready != 0;
}

}  // namespace vorn::testing
