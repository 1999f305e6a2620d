#include "page_process.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/text_files.h"
#include "x_input.h"

namespace vorn::testing {

namespace {
// What /proc names the WebKit process that runs a page, cut to its 15 characters.
constexpr std::string_view kPageProcessName = "WebKitWebProces";
constexpr std::chrono::milliseconds kPollInterval{50};
// The dialog's two buttons share the strip along its bottom edge, Quit on the left.
constexpr int kButtonAboveBottomEdge = 12;
}  // namespace

std::vector<ChildEntry> direct_children(ChildProcess& program) {
    std::vector<ChildEntry> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces and brackets of its own.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        // From the state on: state, parent, ..., and the start time as the 20th.
        constexpr std::size_t kStartField = 19;
        if (fields.size() <= kStartField || fields[1] != program.pid()) continue;
        out.push_back({std::stoi(stat.substr(0, open)), stat.substr(open + 1, close - open - 1), fields[0],
                       fields[kStartField]});
    }
    return out;
}

std::vector<int> page_processes(ChildProcess& program) {
    std::vector<int> out;
    for (const auto& child : direct_children(program)) {
        if (child.state != "Z" && child.name == kPageProcessName) out.push_back(child.pid);
    }
    return out;
}

std::vector<int> page_processes_with(std::string_view entry) {
    std::vector<int> out;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        // A process that has ended keeps no environment to read.
        const std::string environment = read_file(process.path() / "environ");
        bool marked = false;
        for (std::size_t at = 0; at < environment.size() && !marked;) {
            const auto end = std::min(environment.find('\0', at), environment.size());
            marked = std::string_view(environment).substr(at, end - at) == entry;
            at = end + 1;
        }
        if (!marked) continue;
        const std::string stat = read_file(process.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (stat.substr(open + 1, close - open - 1) == kPageProcessName) out.push_back(std::stoi(stat.substr(0, open)));
    }
    return out;
}

std::optional<int> kill_page_process(ChildProcess& program, std::chrono::milliseconds patience,
                                     std::optional<int> before) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        for (int pid : page_processes(program)) {
            if (pid == before) continue;
            ::kill(pid, SIGKILL);
            return pid;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool click_dialog_button(XWindowProbe& dialog, DialogButton button) {
    auto at = dialog.geometry();
    XInput input;
    if (!at || !input.usable()) return false;
    const int quarter = at->width / 4;
    input.click(at->x + (button == DialogButton::Quit ? quarter : 3 * quarter),
                at->y + at->height - kButtonAboveBottomEdge);
    return true;
}

}  // namespace vorn::testing
