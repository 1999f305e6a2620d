#include "launch/crash_report.h"

#include "app/app_state.h"
#include "fsutil/file_bytes.h"
#include "fsutil/set_aside.h"
#include "fsutil/unicode_text.h"
#include "launch/allowed_roots.h"
#include "launch/redacted_file.h"
#include "launch/user_secrets.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace {

AppError not_a_crash_report() { return AppError::invalid("Not a crash report"); }

bool in_crash_reports_folder(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return false;
    const std::filesystem::path folder = path.parent_path();
    if (folder.filename() == kCrashReportsFolder) return true;
    // A crash log moved in when every numbered name was taken lies one level down, in the fresh
    // folder made for it there.
    return folder.has_parent_path() && folder.parent_path().filename() == kCrashReportsFolder &&
           is_fresh_folder_for(folder.filename().native(), path.filename());
}

}  // namespace

Result<std::string> crash_report_read(AppState& st, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (!in_crash_reports_folder(path)) return fail(not_a_crash_report());
    if (!path_in_allowed_roots(st.paths, path, profile_game_dirs(st.profiles))) return fail(not_a_crash_report());
    // A link named like a report could lead to any file of the user's; only what it resolves to
    // counts, and that must be a report as well.
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return fail(not_a_crash_report());
    if (!in_crash_reports_folder(target)) return fail(not_a_crash_report());
    const fs::file_status status = fs::status(target, ec);
    if (ec) return fail(error_from_io(ec));
    if (!fs::is_regular_file(status)) return fail(not_a_crash_report());
    const std::uintmax_t size = fs::file_size(target, ec);
    if (ec) return fail(error_from_io(ec));
    if (size > kMaxCrashReportBytes) return fail(AppError::invalid("Crash report is too large to copy"));
    auto bytes = read_file_bytes(target);
    if (!bytes) return fail(bytes.error());
    // The page offers this text to be shared; the game's own report is left on disk as it wrote it.
    return utf8_lossy(redact_secrets(*bytes, secrets_known_for_user(st)));
}

}  // namespace vorn
