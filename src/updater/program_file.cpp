#include "updater/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fsutil/paths.h"
#include "fsutil/stored_json.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPermissionBits = 07777;

}  // namespace

std::optional<fs::path> running_program_file() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

std::optional<std::string> program_not_replaceable(const fs::path& program) {
    const fs::path folder = program.parent_path();
    // A program under a system prefix belongs to the system's package manager even where this
    // user could write there; replacing it behind the manager's back would break its records.
    if (is_protected_dir(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return fmt::format("the launcher is installed in {}, which it cannot write; install the new version "
                           "the way this one was installed",
                           path_display_text(folder));
    }
    return std::nullopt;
}

Result<void> replace_program_file(const fs::path& program, std::string_view bytes) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return fail(error_from_io({errno, std::generic_category()}));
    // The program's own bits, execute bits among them, less what the user's umask takes from any file.
    return write_file_atomic(program, bytes, info.st_mode & kPermissionBits);
}

}  // namespace vorn
