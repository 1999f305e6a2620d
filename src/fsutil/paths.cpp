#include "fsutil/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "fsutil/file_bytes.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

// Folders owned by the system: a data folder inside one would be wiped or refused by the package
// manager, even where the user happens to be able to write (root, for instance). /var is not
// among them as a whole: on some systems the homes themselves (/var/home) live there, and the
// write checks judge the rest. /run is, since it is emptied at every restart and /run/user/<uid>
// at logout, all but the drives mounted for a user (`kRemovableDrivesFolder`).
constexpr std::array<std::string_view, 23> kSystemPrefixes = {
    "/usr", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/boot", "/proc", "/sys",
    "/dev", "/snap", "/run", "/var/lib", "/var/cache", "/var/log", "/var/spool", "/var/mail", "/var/opt",
    "/var/run", "/var/lock",
};
// Folders that belong to the system themselves, though what lies below them may not.
constexpr std::array<std::string_view, 2> kSystemFolders = {"/", "/var"};
// Where the desktop mounts a user's drives, as <user>/<drive>: the folders of these two levels
// are the system's, what lies on a drive is the user's.
constexpr std::string_view kRemovableDrivesFolder = "/run/media";

// The kernel gives up on a path after following this many links (ELOOP).
constexpr int kMostLinksFollowed = 40;

constexpr std::string_view kWriteProbeName = ".vorn-write-test";
constexpr std::string_view kWriteProbeContent = "ok";
constexpr std::string_view kUnsafePathPrefix = "unsafe path in manifest: ";

bool has_prefix_folder(std::string_view key, std::string_view folder) {
    return key == folder || (key.starts_with(folder) && key.size() > folder.size() && key[folder.size()] == '/');
}

// Whether `key` lies on a drive mounted for a user: below /run/media/<user>/<drive>.
bool is_on_removable_drive(std::string_view key) {
    if (!has_prefix_folder(key, kRemovableDrivesFolder) || key.size() == kRemovableDrivesFolder.size()) return false;
    const std::string_view below = key.substr(kRemovableDrivesFolder.size() + 1);
    return below.find('/') != std::string_view::npos;
}

}  // namespace

std::filesystem::path nearest_existing_ancestor(std::filesystem::path path) {
    std::error_code ec;
    while (!std::filesystem::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
    return path;
}

std::string path_display_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string path_compare_key(const std::filesystem::path& path) {
    std::string key = path_display_text(path);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view relative) {
    std::string text(relative);
    std::ranges::replace(text, '\\', '/');
    auto refuse = [&text] { return fail(AppError::integrity(std::string(kUnsafePathPrefix) + text)); };

    if (text.empty() || text.front() == '/' || text.find(':') != std::string::npos) return refuse();

    // Split the way the platform's path rules do: empty parts vanish, and "." vanishes except
    // as the very first part, where it is kept and therefore refused.
    bool first = true;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = std::string_view(text).substr(start, end - start);
        if (part == ".." || (part == "." && first)) return refuse();
        first = false;
        start = end + 1;
    }
    return root / text;
}

std::filesystem::path normalize_path_lexically(const std::filesystem::path& path) {
    std::filesystem::path out;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (out.has_relative_path()) out = out.parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    auto [folder_end, path_end] = std::ranges::mismatch(canonical_folder, path);
    (void)path_end;
    return folder_end == canonical_folder.end();
}

bool is_system_folder(const std::filesystem::path& path) {
    const std::string key = path_compare_key(normalize_path_lexically(path));
    if (is_on_removable_drive(key)) return false;
    if (std::ranges::find(kSystemFolders, key) != kSystemFolders.end()) return true;
    return std::ranges::any_of(kSystemPrefixes, [&key](std::string_view p) { return has_prefix_folder(key, p); });
}

std::optional<ResolvedPath> resolve_path(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    // The parts still to walk, the next one last.
    std::vector<std::filesystem::path> rest(absolute.begin(), absolute.end());
    std::ranges::reverse(rest);
    ResolvedPath resolved{.path = absolute.root_path(), .link_folders = {}, .links = {}};
    int links = 0;
    while (!rest.empty()) {
        const std::filesystem::path part = std::move(rest.back());
        rest.pop_back();
        if (part.empty() || part == "." || part == part.root_path()) continue;
        // What is walked so far holds no link, so its parent is the one the kernel steps to.
        if (part == "..") {
            resolved.path = resolved.path.parent_path();
            continue;
        }
        std::filesystem::path next = resolved.path / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved.path = std::move(next);
            continue;
        }
        if (++links > kMostLinksFollowed) return std::nullopt;
        const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (std::ranges::find(resolved.link_folders, resolved.path) == resolved.link_folders.end()) {
            resolved.link_folders.push_back(resolved.path);
        }
        resolved.links.push_back(FollowedLink{.path = next, .owner = st.st_uid});
        if (target.is_absolute()) resolved.path = target.root_path();
        const auto first_of_target = rest.size();
        rest.insert(rest.end(), target.begin(), target.end());
        std::reverse(rest.begin() + static_cast<std::ptrdiff_t>(first_of_target), rest.end());
    }
    return resolved;
}

bool is_protected_dir(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    // A link may lead into a system folder from a name that reads as the user's own.
    const auto resolved = resolve_path(absolute);
    absolute = normalize_path_lexically(absolute);
    const std::filesystem::path real = resolved ? resolved->path : absolute;

    if (is_system_folder(absolute) || is_system_folder(real)) return true;
    return ::access(nearest_existing_ancestor(real).c_str(), W_OK) != 0;
}

bool write_probe(const std::filesystem::path& folder) {
    if (create_private_directories(folder)) return false;

    const std::filesystem::path probe = folder / kWriteProbeName;
    const int fd = open_private_file(probe, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    const bool written = !write_all_bytes(fd, kWriteProbeContent);
    const bool closed = ::close(fd) == 0;
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return written && closed;
}

}  // namespace vorn
