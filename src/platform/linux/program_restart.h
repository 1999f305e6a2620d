#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The program file of this process. Read it at start: once a self-update has renamed a new
// program over the file, the process's own link names the old, deleted one.
std::optional<std::filesystem::path> current_program_file();

// The arguments for a new start: the program's own arguments without "--minimized". A restart is
// asked for from the window (or by a move or an update the user started there), so the new start
// must not hide itself in the tray.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Replaces this process with `program` started with `args` (the first being the program's name).
// Returns only when that failed, with the system's text.
std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// The processes whose parent is this process, as the system lists them now.
std::vector<int> child_processes();

// Waits, on a thread of its own, for the children this process has before it started any: an
// earlier program image of the same process (a restart in place keeps the process) started them,
// and nothing in this image knows them, so without a wait each would stay in the process table
// once it ends. Call before anything in this image starts a child.
void reap_children_of_earlier_image();

}  // namespace vorn
