#include "fsutil/known_folders.h"

#include <glib.h>

namespace vorn {

std::optional<std::filesystem::path> user_downloads_dir() {
    // GLib caches the user folders; a test or a session may have changed them since.
    g_reload_user_special_dirs_cache();
    if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0') {
        return std::filesystem::path(dir);
    }
    const gchar* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

}  // namespace vorn
