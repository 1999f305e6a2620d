#include "launch/own_programs.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "installer/java_runtime.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepair = "use Verify files on this profile to repair the install";

// The folder the install puts `kind` in, and how the sentences name it.
fs::path home_of(const fs::path& data_dir, LaunchedProgram kind) {
    return kind == LaunchedProgram::GameBuild ? data_dir / "builds" : runtimes_dir(data_dir);
}

std::string_view home_name(LaunchedProgram kind) {
    return kind == LaunchedProgram::GameBuild ? "the launcher's builds folder" : "the launcher's Java runtimes folder";
}

// Whether the resolved `path` lies below `folder`, part by part.
bool lies_below(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    return folder_end == folder.end() && path_at != path.end();
}

}  // namespace

Result<void> check_own_program(const fs::path& data_dir, LaunchedProgram kind, const fs::path& program) {
    const std::string shown = path_display_text(program);
    const auto refuse = [&shown](const std::string& why, std::string_view mend) {
        return fail(AppError::game(fmt::format("The launcher won't run {}: {} - {}", shown, why, mend)));
    };
    const auto resolved_data = resolve_path(data_dir);
    const auto resolved = resolve_path(program);
    if (!resolved_data || !resolved) return refuse("its path can't be followed", kRepair);
    // Judged against the data folder's own entry by name: a builds folder that is itself a link
    // leads out as surely as the program's path does.
    if (!lies_below(resolved->path, home_of(resolved_data->path, kind))) {
        return refuse(fmt::format("it lies outside {}", home_name(kind)), kRepair);
    }
    const auto shared = find_shared_inside(resolved_data->path, resolved->path, ::geteuid(), system_account_database());
    if (!shared) return {};
    const std::string folder = path_display_text(shared->folder);
    const auto reason = shared_folder_reason(*shared);
    if (!reason) return refuse(fmt::format("who may change {} can't be checked", folder), kRepair);
    const std::string why = fmt::format("other users can change {} ({})", folder, *reason);
    if (shared->by == SharedBy::Owner) return refuse(why, fmt::format("move it aside, then {}", kRepair));
    return refuse(why, fmt::format("remove their write access, then {}", kRepair));
}

Result<void> check_launched_programs(const fs::path& data_dir, const fs::path& executable,
                                     const std::optional<std::string>& java) {
    if (auto own = check_own_program(data_dir, LaunchedProgram::GameBuild, executable); !own) return own;
    // A recorded runtime that is gone is not handed to the game, so there is nothing to judge.
    std::error_code ec;
    if (!java || !fs::is_regular_file(*java, ec)) return {};
    return check_own_program(data_dir, LaunchedProgram::JavaRuntime, *java);
}

}  // namespace vorn
