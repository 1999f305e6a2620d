#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace vorn {

struct AppState;

// The folder of a game folder where the game writes its crash reports, and where the launcher puts
// the crash files a Java leaves in the game's working folder.
inline constexpr std::string_view kCrashReportsFolder = "crash-reports";

// Crash reports larger than this are not handed to the page.
inline constexpr std::uintmax_t kMaxCrashReportBytes = 4 * 1024 * 1024;

// The text of a crash report: a regular file directly inside a folder named "crash-reports", or a
// crash log in the fresh folder the launcher made for it there (`is_fresh_folder_for`), also after
// links are resolved, within the launcher's folders or a profile's game folder; or such a file in
// the folder the user's own link as those crash reports leads to, where the launcher moves a
// Java's log through it (`users_link_folder`). Every secret the launcher knows for the user is
// redacted from it (`secrets_known_for_user`).
Result<std::string> crash_report_read(AppState& st, const std::filesystem::path& path);

}  // namespace vorn
