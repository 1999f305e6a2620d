#pragma once

// The process that runs the launcher's page, as a fault would end it, and the dialog the launcher
// shows when the page keeps ending.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "x_window_probe.h"

namespace vorn::testing {

inline constexpr const char* kPageStoppedTitle = "The launcher's window stopped working";

// A direct child of a program, as the process table has it now.
struct ChildEntry {
    int pid = 0;
    std::string name;   // cut to 15 characters, as the system keeps it
    std::string state;  // "Z" once it has ended and no one has waited for it
    std::string start;  // when it started, in clock ticks since boot: a pid used again starts later
};
std::vector<ChildEntry> direct_children(ChildProcess& program);

// The live WebKit processes that run pages for `program`, its direct children.
std::vector<int> page_processes(ChildProcess& program);

// The live WebKit processes that run pages and whose environment holds `entry` ("NAME=value"),
// whatever their parent: once their program has ended, they are no one's children.
std::vector<int> page_processes_with(std::string_view entry);

// Kills the page's process the way a fault in it would end it, once there is one other than
// `before`, waiting up to `patience`; gives the process's id. SIGABRT stands for a fault the engine
// notices (and leaves a core where the system keeps them); SIGSEGV sent from outside is taken by
// the engine's own handler and ends nothing.
std::optional<int> kill_page_process(ChildProcess& program, std::chrono::milliseconds patience,
                                     std::optional<int> before = std::nullopt, int signal = SIGKILL);

// Who left the core file `core`, as its own note on the process says: the program's name, cut to
// 15 characters, and its process id. None when the file is no core.
struct CoreOwner {
    std::string name;
    int pid = 0;
};
std::optional<CoreOwner> core_owner(const std::filesystem::path& core);

// Clicks one of the two buttons of the dialog about the stopped page.
enum class DialogButton { Quit, Reload };
bool click_dialog_button(XWindowProbe& dialog, DialogButton button);

}  // namespace vorn::testing
