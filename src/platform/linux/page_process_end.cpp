#include "platform/linux/page_process_end.h"

#include <optional>
#include <sstream>
#include <thread>

#include "fsutil/file_bytes.h"
#include "platform/linux/program_restart.h"

namespace vorn {

namespace {

// What the system names WebKit's page process, cut to its 15 characters.
constexpr std::string_view kPageProcessName = "WebKitWebProces";
constexpr std::chrono::milliseconds kEndPoll{10};

struct ProcessEntry {
    std::string name;
    std::string state;  // "Z" once it has ended and no one has waited for it
    std::string start;
};

// The process's stat line, "pid (name) state ppid ...": the name may hold spaces and brackets of
// its own, and the start time is the 20th field after it. None once the process is gone: its entry
// then fails to read, even one opened while it still ran.
std::optional<ProcessEntry> process_entry(int pid) {
    const auto read = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    if (!read) return std::nullopt;
    const std::string& stat = *read;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    constexpr std::size_t kStartField = 19;
    if (fields.size() <= kStartField) return std::nullopt;
    return ProcessEntry{stat.substr(open + 1, close - open - 1), fields[0], fields[kStartField]};
}

bool has_ended(const ChildStamp& child) {
    const auto now = process_entry(child.pid);
    return !now || now->start != child.start || now->state == "Z" || now->state == "X";
}

}  // namespace

std::vector<ChildStamp> page_process_children() {
    std::vector<ChildStamp> out;
    for (int pid : child_processes()) {
        const auto entry = process_entry(pid);
        if (entry && entry->name == kPageProcessName && entry->state != "Z") out.push_back({pid, entry->start});
    }
    return out;
}

bool wait_until_ended(const std::vector<ChildStamp>& children, std::chrono::milliseconds patience,
                      const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const auto all_ended = [&] {
        for (const ChildStamp& child : children) {
            if (!has_ended(child)) return false;
        }
        return true;
    };
    while (!all_ended()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (between) between();
        std::this_thread::sleep_for(kEndPoll);
    }
    return true;
}

}  // namespace vorn
