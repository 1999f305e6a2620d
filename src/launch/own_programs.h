#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.h"

namespace vorn {

// What a launch runs that the launcher installed: the game build's program, or the Java runtime
// the game is handed for its singleplayer worlds.
enum class LaunchedProgram {
    GameBuild,    // in the data folder's builds
    JavaRuntime,  // in the data folder's shared runtimes
};

// Refuses to run `program` unless it is the launcher's own: inside the folder the install puts
// that kind of program in, under `data_dir`, as the kernel resolves both (no link or ".." leads
// out), and neither the program nor any folder from `data_dir` down to it can be changed by anyone
// but the user. The folders above `data_dir` are left to the data folder's own check. The refusal,
// of kind game, says what is wrong and how a repair of the install mends it.
Result<void> check_own_program(const std::filesystem::path& data_dir, LaunchedProgram kind,
                               const std::filesystem::path& program);

// What a launch runs of the install's: the build's `executable`, and the Java runtime the game is
// handed when the build records one that exists.
Result<void> check_launched_programs(const std::filesystem::path& data_dir, const std::filesystem::path& executable,
                                     const std::optional<std::string>& java);

}  // namespace vorn
