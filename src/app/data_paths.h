#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.h"

namespace vorn {

// The launcher's folders. `app_dir` is fixed; `data_dir` can be moved by the user.
struct DataPaths {
    std::filesystem::path app_dir;
    std::filesystem::path data_dir;
    std::filesystem::path builds_dir;
    std::filesystem::path assets_dir;
    std::filesystem::path versions_dir;
    std::filesystem::path profiles_dir;
    std::filesystem::path instances_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path default_game_dir;
};

inline constexpr const char* kDataLocationFile = "data_location.json";
inline constexpr const char* kPortableDataFolder = "VornClient-data";

// The pointer file's folder when it names an absolute path, else none.
std::optional<std::filesystem::path> read_data_location(const std::filesystem::path& pointer_file);

// The data folder the pointer names when the launcher could not use it at start, and why; the run
// then keeps its data in the application folder.
struct UnusableDataDir {
    std::string path;
    std::string reason;
};

// Finds the data folder: the pointer, existing data in the application folder, a writable
// portable folder beside the program, else the application folder; rewrites the pointer when it
// was not followed.
std::filesystem::path resolve_data_dir(const std::filesystem::path& app_dir,
                                       const std::optional<std::filesystem::path>& program_dir);

// The nine folders for an application folder, a data folder and the user's data folder.
DataPaths make_data_paths(const std::filesystem::path& app_dir, const std::filesystem::path& data_dir,
                          const std::filesystem::path& user_data_dir);

// Creates every folder but the default game folder, in order; the first failure is the result.
// In a data folder other than the application folder that others can change
// (`find_shared_folder`), nothing is made.
Result<void> create_data_folders(const DataPaths& paths);

}  // namespace vorn
