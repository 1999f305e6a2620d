#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/data_paths.h"
#include "platform/opener.h"

namespace vorn {

struct AppState;

// The address to open for a typed link, read as a browser reads it (blanks around it dropped,
// "https:host" taken with its host, escapes kept as written): https only, with scheme and host
// lower-cased, the default port and dot steps dropped, and "/" for a bare host.
Result<std::string> https_link(std::string_view text);

// Opens a web link in the user's browser.
Result<void> open_web_link(Opener& opener, std::string_view text);

// Shows one of the launcher's own files or folders in the file manager: a folder itself, a file
// through the folder that holds it. Anything outside the launcher's folders and `extra` is refused.
Result<void> open_managed_path(const DataPaths& paths, Opener& opener, std::string_view text,
                               const std::vector<std::filesystem::path>& extra);

// The game log folder, created when missing, then shown.
Result<void> open_game_logs(const DataPaths& paths, Opener& opener);
// The same for the game folder of a profile.
Result<void> open_game_logs_in(const std::filesystem::path& game_dir, Opener& opener);

// Restarts the launcher unless a game runs.
Result<void> restart_launcher(AppState& st);

}  // namespace vorn
