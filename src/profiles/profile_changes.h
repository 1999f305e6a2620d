#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/settings.h"
#include "profiles/profile_input.h"
#include "profiles/profile_view.h"

namespace vorn {

struct AppState;

// The profile operations behind the page's profile commands, each in the order of its checks.

Result<std::vector<ProfileView>> list_profile_views(AppState& st);
Result<ProfileView> create_profile(AppState& st, const ProfileInput& input);
Result<ProfileView> update_profile(AppState& st, std::string_view id, const ProfileInput& input);
Result<ProfileView> duplicate_profile(AppState& st, std::string_view id);
// Answers the settings as they are stored afterwards.
Result<LauncherSettings> delete_profile(AppState& st, std::string_view id, bool delete_files);
Result<LauncherSettings> select_profile(AppState& st, std::string_view id);
Result<void> open_profile_folder(AppState& st, std::string_view id);

// The game folder of the selected profile when it loads, else of the first listed profile; none
// when there is no profile to take.
std::optional<std::filesystem::path> current_profile_game_dir(AppState& st);

// A fresh profile id: 12 lower-case hexadecimal digits from a random version-4 UUID.
std::string new_profile_id();

}  // namespace vorn
