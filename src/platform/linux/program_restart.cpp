#include "platform/linux/program_restart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "fsutil/file_bytes.h"

namespace vorn {

namespace {

constexpr std::string_view kMinimizedArg = "--minimized";

std::optional<int> to_pid(std::string_view text) {
    int pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Each thread's list of the children it started; the lists exist only in kernels built with them.
std::optional<std::vector<int>> children_from_thread_lists() {
    std::error_code ec;
    std::filesystem::directory_iterator tasks("/proc/self/task", ec);
    if (ec) return std::nullopt;
    std::vector<int> out;
    for (const auto& task : tasks) {
        std::ifstream list(task.path() / "children");
        if (!list) return std::nullopt;
        std::string word;
        while (list >> word) {
            if (auto pid = to_pid(word)) out.push_back(*pid);
        }
    }
    return out;
}

// Every process's parent, read from its stat line: "pid (name) state ppid ...", where the name
// may hold spaces and brackets of its own.
std::vector<int> children_from_process_table() {
    const std::string self = std::to_string(::getpid());
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto pid = to_pid(entry.path().filename().string());
        if (!pid) continue;
        // A process that ends meanwhile fails the read: it is no child to wait for.
        const auto read = read_file_bytes(entry.path() / "stat");
        if (!read) continue;
        const std::string& stat = *read;
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent == self) out.push_back(*pid);
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> current_program_file() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i] == kMinimizedArg) continue;
        out.push_back(args[i]);
    }
    return out;
}

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    return std::strerror(errno);
}

std::vector<int> child_processes() {
    if (auto listed = children_from_thread_lists()) return *listed;
    return children_from_process_table();
}

void reap_children_of_earlier_image() {
    // An ordinary start has no children, which the system tells at once, waiting for nothing and
    // taking no child's end away; only a restart reads the process table.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return;
    std::vector<int> earlier = child_processes();
    if (earlier.empty()) return;
    // Each pid stays this process's until it is waited for, so no later child can be taken for one.
    std::thread([earlier = std::move(earlier)] {
        for (int pid : earlier) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
}

}  // namespace vorn
