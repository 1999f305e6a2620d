#include "datadir/data_dir.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/stored_json.h"
#include "fsutil/unicode_text.h"
#include "installer/install_record.h"
#include "installer/installed_index.h"
#include "installer/tree_file_systems.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Folders the system clears by itself: Debian's tmpfiles rules empty /tmp at every start and
// remove what has lain unused in /var/tmp for 30 days. The launcher's own defaults never lie there;
// a folder the user picks must not.
struct ClearedFolder {
    std::string_view folder;
    std::string_view message;
};
constexpr std::array<ClearedFolder, 2> kClearedFolders = {{
    {"/tmp", "The system empties /tmp when the computer restarts - pick another folder"},
    {"/var/tmp", "The system removes files left unused in /var/tmp for a month - pick another folder"},
}};

// Where a refused data folder can be left for another: the page's path to the move.
constexpr std::string_view kPickAnotherFolder = "pick another folder";
constexpr std::string_view kMoveTheDataFolder = "move the data folder in Settings > Launcher > Data folder";

// The key under which two data folders are compared: the path as the kernel resolves it, so that
// another spelling of the current folder (or of a folder inside it) cannot slip past the checks
// and make the copy run into its own output.
std::string folder_key(const fs::path& path) {
    const auto resolved = resolve_path(path);
    return path_compare_key(resolved ? resolved->path : normalize_path_lexically(path));
}

bool starts_with_folder(std::string_view key, std::string_view folder) {
    if (folder == "/") return key.size() > 1 && key.front() == '/';
    return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

// The message for a folder that lies in one the system clears, judged on the path as typed and
// as its links resolve.
std::optional<std::string_view> cleared_folder_message(const fs::path& folder, std::string_view resolved_key) {
    const std::string typed_key = path_compare_key(normalize_path_lexically(folder));
    for (const auto& cleared : kClearedFolders) {
        for (std::string_view key : {std::string_view(typed_key), resolved_key}) {
            if (key == cleared.folder || starts_with_folder(key, cleared.folder)) return cleared.message;
        }
    }
    return std::nullopt;
}

// What a write of installed.json, of the install record or of its trees' file systems that was
// killed before its rename left in `folder`, sorted.
std::vector<std::string> cut_off_writes_in(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_temp_name_of(name, kInstalledIndexFile) || is_temp_name_of(name, kInstallRecordFile) ||
            is_temp_name_of(name, kTreeFileSystemsFile)) {
            found.push_back(name);
        }
    }
    std::ranges::sort(found);
    return found;
}

// The refusal of a folder a cut-off move left half filled. It names what the launcher put there,
// rather than the whole folder: the user may keep other things in it.
std::string unfinished_move_message(std::vector<std::string> left, const fs::path& folder) {
    for (std::string& write : cut_off_writes_in(folder)) left.push_back(std::move(write));
    left.emplace_back(kUnfinishedMoveMark);
    std::string names;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i > 0) names += i + 1 == left.size() ? " and " : ", ";
        names += fmt::format("\"{}\"", left[i]);
    }
    return fmt::format("That folder holds an unfinished copy from a data-folder move that was cut off - delete {} "
                       "from it, then pick it again",
                       names);
}

}  // namespace

DataDirInfo data_dir_info(const DataPaths& paths, bool moving) {
    return DataDirInfo{
        .path = path_display_text(paths.data_dir),
        .default_path = path_display_text(paths.app_dir),
        .free_bytes = free_space(paths.data_dir),
        .moving = moving,
    };
}

DataDirInfo validated_data_dir_info(const DataPaths& paths, const fs::path& checked) {
    return DataDirInfo{
        .path = path_display_text(checked),
        .default_path = path_display_text(paths.app_dir),
        .free_bytes = free_space(checked),
        .moving = false,
    };
}

Result<fs::path> validate_data_dir(const DataPaths& paths, std::string_view typed) {
    const std::string_view text = trim_unicode(typed);
    if (text.empty()) return fail(AppError::invalid("Enter a folder path"));
    const fs::path folder{std::string(text)};
    if (!folder.is_absolute()) return fail(AppError::invalid("Enter a full path, e.g. /home/you/VornClient-data"));

    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        return fail(AppError::invalid("That path is a file, not a folder"));
    }
    if (is_protected_dir(folder)) return fail(AppError::invalid("System folders are not writable - pick another folder"));

    const std::string wanted = folder_key(folder);
    const std::string current = folder_key(paths.data_dir);
    if (wanted == current) return fail(AppError::invalid("That is already the data folder"));
    if (starts_with_folder(wanted, current)) {
        return fail(AppError::invalid("The new folder can't be inside the current data folder"));
    }
    if (starts_with_folder(current, wanted)) {
        return fail(AppError::invalid("The new folder can't contain the current data folder"));
    }

    if (auto cleared = cleared_folder_message(folder, wanted)) return fail(AppError::invalid(std::string(*cleared)));
    // The game's programs will live here: nobody else may be able to replace them. Asked before
    // what the folder holds: whatever another account put there, the way out is another folder.
    if (auto own = check_folder_private(folder); !own) return fail(own.error());
    if (auto free = check_names_free_for_move(folder); !free) return fail(free.error());
    return folder;
}

Result<void> check_names_free_for_move(const fs::path& folder) {
    auto present = names_taken_in(names_a_move_makes, folder);
    // Its entries are the launcher's own half copy, not the user's: "already contains" would not say so.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / kUnfinishedMoveMark, ec))) {
        return fail(AppError::invalid(unfinished_move_message(std::move(present), folder)));
    }
    if (!present.empty()) {
        return fail(entry_already_there(present.front()));
    }
    return {};
}

AppError entry_already_there(std::string_view entry) {
    return AppError::invalid(fmt::format("That folder already contains \"{}\" - pick an empty folder", entry));
}

Result<void> check_data_folder_private(const DataPaths& paths) {
    const auto shared = find_shared_folder(paths.data_dir);
    if (!shared) return {};
    std::string message = shared_folder_message(*shared);
    if (!find_shared_folder(paths.app_dir)) {
        if (auto at = message.find(kPickAnotherFolder); at != std::string::npos) {
            message.replace(at, kPickAnotherFolder.size(), kMoveTheDataFolder);
        } else {
            message += fmt::format(" - {}", kMoveTheDataFolder);
        }
    }
    return fail(AppError::invalid(std::move(message)));
}

Result<std::uint64_t> folder_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(error_from_io(std::error_code(errno, std::generic_category())));
    if (S_ISLNK(st.st_mode)) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);

    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto size = folder_size(it->path());
        if (!size) return size;
        total += *size;
    }
    if (ec) return fail(error_from_io(ec));
    return total;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
    fs::path probe = path;
    std::error_code ec;
    while (!fs::exists(probe, ec)) {
        if (!probe.has_relative_path()) return std::nullopt;
        probe = probe.parent_path();
    }
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::vector<std::string> first_existing_entry(std::span<const std::string_view> names, const fs::path& folder) {
    std::vector<std::string> found;
    for (std::string_view name : names) {
        std::error_code ec;
        if (fs::exists(folder / name, ec)) found.emplace_back(name);
    }
    return found;
}

std::vector<std::string> names_taken_in(std::span<const std::string_view> names, const fs::path& folder) {
    std::vector<std::string> taken;
    for (std::string_view name : names) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder / name, ec))) taken.emplace_back(name);
    }
    return taken;
}

void emit_data_dir_progress(EventEmitter& events, const DataDirProgress& progress) {
    events.emit(kDataDirProgressEvent, write_json(progress));
}

}  // namespace vorn
