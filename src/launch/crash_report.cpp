#include "launch/crash_report.h"

#include <optional>
#include <vector>

#include "app/app_state.h"
#include "fsutil/file_bytes.h"
#include "fsutil/set_aside.h"
#include "fsutil/unicode_text.h"
#include "launch/allowed_roots.h"
#include "launch/redacted_file.h"
#include "launch/user_secrets.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

AppError not_a_crash_report() { return AppError::invalid("Not a crash report"); }

// The "crash-reports" folder `path` lies in, as the path names it; none when it lies in none.
std::optional<fs::path> crash_reports_folder_of(const fs::path& path) {
    if (!path.has_parent_path()) return std::nullopt;
    const fs::path folder = path.parent_path();
    if (folder.filename() == kCrashReportsFolder) return folder;
    // A crash log moved in when every numbered name was taken lies one level down, in the fresh
    // folder made for it there.
    if (folder.has_parent_path() && folder.parent_path().filename() == kCrashReportsFolder &&
        is_fresh_folder_for(folder.filename().native(), path.filename())) {
        return folder.parent_path();
    }
    return std::nullopt;
}

bool in_crash_reports_folder(const fs::path& path) { return crash_reports_folder_of(path).has_value(); }

// Whether `target`, what `path` resolves to, is the crash report `path` names. A link named like
// a report could lead to any file of the user's; only what it resolves to counts: a report within
// the launcher's folders or a profile's game folder, or, where the crash reports of such a folder
// are the user's own link, the very file of that name in the folder the link leads to, judged as
// the launcher judges that link when it moves a Java's log through it.
bool names_a_report(AppState& st, const fs::path& path, const fs::path& target) {
    const std::vector<fs::path> game_dirs = profile_game_dirs(st.profiles);
    if (in_crash_reports_folder(target) && path_in_allowed_roots(st.paths, path, game_dirs)) return true;
    const auto reports = crash_reports_folder_of(path);
    if (!reports || path.lexically_normal() != path) return false;
    if (!path_in_allowed_roots(st.paths, reports->parent_path(), game_dirs)) return false;
    const auto real = users_link_folder(*reports);
    return real && target == *real / path.lexically_relative(*reports);
}

}  // namespace

Result<std::string> crash_report_read(AppState& st, const fs::path& path) {
    if (!in_crash_reports_folder(path)) return fail(not_a_crash_report());
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec || !names_a_report(st, path, target)) return fail(not_a_crash_report());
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
