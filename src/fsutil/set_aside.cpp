#include "fsutil/set_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/secure_random.h"
#include "fsutil/shell_words.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Numbered names tried before a fresh folder is made; random names tried for that folder.
constexpr int kNumberedNames = 100;
constexpr std::size_t kFreshNameBytes = 6;
constexpr int kFreshNameTries = 16;
// What the launcher puts here is the user's alone, whatever the umask or the folder would give.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Nothing to remove, or a file system without access control lists.
bool no_list(int error) { return error == ENODATA || error == ENOTSUP || error == ENOSYS; }

std::string numbered_name(const FreeName& name, int n) {
    if (n == 1) return name.stem + name.ending;
    return fmt::format("{}-{}{}", name.stem, n, name.ending);
}

std::string random_name(const FreeName& name) {
    return fmt::format("{}-{}{}", name.stem, secure_random_hex(kFreshNameBytes), name.ending);
}

// The entry open at `fd` (an O_PATH descriptor too, which fchmod does not take) made `mode` with
// no access control entries beyond it, and a folder without a default list. A file system that
// keeps its own modes (vfat) refuses; the entry is private enough when nobody else may write it.
std::error_code make_private_through(int fd, mode_t mode, bool folder) {
    const std::string open_entry = fmt::format("/proc/self/fd/{}", fd);
    std::error_code failed;
    if (::removexattr(open_entry.c_str(), kAccessList) != 0 && !no_list(errno)) failed = last_error();
    if (folder && ::removexattr(open_entry.c_str(), kDefaultList) != 0 && !no_list(errno) && !failed) {
        failed = last_error();
    }
    if (::chmod(open_entry.c_str(), mode) != 0 && !failed) failed = last_error();
    if (!failed) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return failed;
    return {};
}

// The names in the open folder `fd`, but "." and "..".
std::expected<std::vector<std::string>, std::error_code> names_in(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(last_error());
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const std::error_code failed = last_error();
        ::close(copy);
        return std::unexpected(failed);
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const std::error_code failed = errno != 0 ? last_error() : std::error_code();
    ::closedir(listing);
    if (failed) return std::unexpected(failed);
    return names;
}

// Makes the user's own `name` in `dir`, and all a folder holds, private before it moves, through
// descriptors and never through a link. Another account's entry cannot be given away: it is left
// as it is and said, with what it holds.
std::error_code make_entry_private(int dir, const std::string& name, const fs::path& shown) {
    const FileDescriptor at(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (at.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) return {};
    if (st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "[fsutil] %s belongs to another account, so it is set aside as it is\n",
                     path_display_text(shown).c_str());
        return {};
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (const std::error_code failed = make_private_through(at.get(), folder ? kFolderMode : kFileMode, folder)) {
        return failed;
    }
    if (!folder) return {};
    const FileDescriptor inside(::openat(dir, name.c_str(), kFolderFlags));
    if (inside.get() < 0) return last_error();
    struct stat opened {};
    if (::fstat(inside.get(), &opened) != 0) return last_error();
    // Swapped since it was made private: what is open now was never judged.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return std::make_error_code(std::errc::interrupted);
    const auto names = names_in(inside.get());
    if (!names) return names.error();
    for (const std::string& child : *names) {
        if (const std::error_code failed = make_entry_private(inside.get(), child, shown / child)) return failed;
    }
    return {};
}

// Removes `name` in `dir` with all it holds, through descriptors, never through a link.
std::error_code remove_entry(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::error_code() : last_error();
    }
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? std::error_code() : last_error();
    const FileDescriptor inside(::openat(dir, name.c_str(), kFolderFlags));
    if (inside.get() < 0) return last_error();
    const auto names = names_in(inside.get());
    if (!names) return names.error();
    for (const std::string& child : *names) {
        if (const std::error_code failed = remove_entry(inside.get(), child)) return failed;
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
}

// What a named pipe, a socket or a device node is called in a sentence; none for anything else.
std::optional<std::string_view> no_data_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
    return std::nullopt;
}

// An entry that holds no data, with what it is, by its path below the entry moved ("" for itself).
struct NoDataEntry {
    fs::path below;
    std::string_view kind;
};

// Copies `from` in `from_dir` to the free name `to` in `to_dir`, folders first, every file and
// folder made private as it is made (a link as a link). A named pipe, socket or device node has no
// bytes to copy and cannot be made anew by the user: it is left out and listed in `no_data`
// (`below` is `from`'s path below the entry moved). EEXIST when `to` is taken, before anything is
// written.
std::error_code copy_entry(int from_dir, const std::string& from, int to_dir, const std::string& to,
                           const fs::path& below, std::vector<NoDataEntry>& no_data) {
    struct stat st {};
    if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (const auto kind = no_data_kind(st.st_mode)) {
        no_data.push_back(NoDataEntry{.below = below, .kind = *kind});
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(from_dir, from.c_str(), target.data(), target.size());
        if (length < 0) return last_error();
        target.resize(static_cast<std::size_t>(length));
        return ::symlinkat(target.c_str(), to_dir, to.c_str()) == 0 ? std::error_code() : last_error();
    }
    if (S_ISREG(st.st_mode)) {
        // Without blocking: a FIFO put in the file's place cannot hold the copy up.
        const FileDescriptor in(::openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (in.get() < 0) return last_error();
        if (::fstat(in.get(), &st) != 0) return last_error();
        if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
        FileDescriptor out(::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (out.get() < 0) return last_error();
        if (const std::error_code failed = make_private_through(out.get(), kFileMode, false)) return failed;
        if (const std::error_code failed = copy_file_bytes(in.get(), out.get())) return failed;
        if (::close(out.release()) != 0) return last_error();
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    const FileDescriptor in(::openat(from_dir, from.c_str(), kFolderFlags));
    if (in.get() < 0) return last_error();
    if (::mkdirat(to_dir, to.c_str(), kFolderMode) != 0) return last_error();
    const FileDescriptor out(::openat(to_dir, to.c_str(), kFolderFlags));
    if (out.get() < 0) return last_error();
    if (const std::error_code failed = make_private_through(out.get(), kFolderMode, true)) return failed;
    const auto names = names_in(in.get());
    if (!names) return names.error();
    for (const std::string& child : *names) {
        if (const std::error_code failed = copy_entry(in.get(), child, out.get(), child, below / child, no_data)) {
            return failed;
        }
    }
    return {};
}

// Renames `name` in `from_dir` to `to` in `to_dir` where a file system cannot rename without
// replacing (FUSE file systems such as exFAT's, whose daemon has no such rename, and older kernels):
// `to` is taken first, as a file, or as an empty folder for a folder, which fails when it is taken
// already; then a plain rename replaces only that. The folder the launcher moves into is the user's
// alone, so nobody else can put anything at `to` in between. A crash in between leaves an empty
// file or folder at `to` and the entry where it was: nothing is lost, and the next move takes the
// next free name. EEXIST when `to` is taken, with nothing moved.
std::error_code rename_into_taken_name(int from_dir, const std::string& name, int to_dir, const std::string& to) {
    struct stat st {};
    if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (::mkdirat(to_dir, to.c_str(), kFolderMode) != 0) return last_error();
    } else {
        const FileDescriptor taken(
            ::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (taken.get() < 0) return last_error();
    }
    struct stat reserved {};
    const bool known = ::fstatat(to_dir, to.c_str(), &reserved, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(from_dir, name.c_str(), to_dir, to.c_str()) == 0) return {};
    const std::error_code failed = last_error();
    // Taken back only while it is still the one made here.
    struct stat now {};
    if (known && ::fstatat(to_dir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == reserved.st_dev &&
        now.st_ino == reserved.st_ino) {
        (void)::unlinkat(to_dir, to.c_str(), folder ? AT_REMOVEDIR : 0);
    }
    return failed;
}

// Moves `name` in `from_dir` (shown as `shown`) to the free name `to` in `to_dir` (shown as
// `shown_to`): a rename on one file system, else a copy, then the original removed. EEXIST when
// `to` is taken, with nothing written or moved; a copy that fails is taken back. A named pipe,
// socket or device node in what is copied goes with the original, and is said on standard error:
// it held no data, and leaving it would leave the entry, which then could never be moved.
std::error_code move_entry(int from_dir, const std::string& name, int to_dir, const std::string& to,
                           const fs::path& shown, const fs::path& shown_to) {
    if (::renameat2(from_dir, name.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
        const std::error_code renamed = rename_into_taken_name(from_dir, name, to_dir, to);
        if (renamed != std::errc::cross_device_link) return renamed;
    } else if (errno != EXDEV) {
        return last_error();
    }
    std::vector<NoDataEntry> no_data;
    if (const std::error_code failed = copy_entry(from_dir, name, to_dir, to, fs::path(), no_data)) {
        if (failed != std::errc::file_exists) (void)remove_entry(to_dir, to);
        return failed;
    }
    if (const std::error_code failed = remove_entry(from_dir, name)) return failed;
    for (const NoDataEntry& entry : no_data) {
        const fs::path path = entry.below.empty() ? shown : shown / entry.below;
        std::fprintf(stderr,
                     "[fsutil] %s was %s, which holds no data and cannot be copied to %s on another file system: "
                     "it is removed\n",
                     path_display_text(path).c_str(), std::string(entry.kind).c_str(),
                     path_display_text(shown_to).c_str());
    }
    return {};
}

// A level refused: which, why, and what the user does about it.
AppError refused(const fs::path& level, std::string_view why, std::string_view mend) {
    return AppError::invalid(
        fmt::format("The launcher won't put files in {}: {} - {}", path_display_text(level), why, mend));
}

AppError refused_shared(const fs::path& level, const SharedFolder& shared) {
    const std::string move_out = fmt::format("move it out of {}", path_display_text(level.parent_path()));
    const auto reason = shared_folder_reason(shared);
    if (!reason) return refused(level, "who may change it can't be checked", move_out);
    const std::string why = fmt::format("other users can change it ({})", *reason);
    if (shared.by == SharedBy::Owner) return refused(level, why, move_out);
    if (shared.by_default_entries) {
        return refused(level, why,
                       fmt::format("remove the default entries (setfacl -k {})", shell_quoted(level.string())));
    }
    return refused(level, why, "remove their write access");
}

AppError io_failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return AppError::io(fmt::format("Couldn't {} {} ({})", what, path_display_text(path), ec.message()));
}

// The folder the user's own link `link` leads to, opened once the whole way to it is judged the
// user's alone as the kernel resolves it: then nobody else can point it elsewhere before it is
// open. -1 when it is not so, or not a folder. `real` is given the folder's real path.
int open_users_link(const fs::path& link, fs::path* real = nullptr) {
    if (find_shared_folder(link)) return -1;
    const auto resolved = resolve_path(link);
    if (!resolved) return -1;
    if (real != nullptr) *real = resolved->path;
    return ::open(resolved->path.c_str(), kFolderFlags);
}

}  // namespace

FreeName free_name_keeping_ending(const fs::path& name) {
    return FreeName{.stem = name.stem().string(), .ending = name.extension().string()};
}

bool is_fresh_folder_for(std::string_view folder, const fs::path& entry) {
    const FreeName name = free_name_keeping_ending(entry);
    constexpr std::size_t kDigits = 2 * kFreshNameBytes;
    if (folder.size() != name.stem.size() + 1 + kDigits + name.ending.size()) return false;
    if (!folder.starts_with(name.stem) || !folder.ends_with(name.ending) || folder[name.stem.size()] != '-') return false;
    const std::string_view digits = folder.substr(name.stem.size() + 1, kDigits);
    return std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

PrivateFolder::PrivateFolder(fs::path path, int fd)
    : path_(std::move(path)), fd_(std::make_shared<FileDescriptor>(fd)) {}

Result<PrivateFolder> PrivateFolder::open(const fs::path& folder) {
    if (auto judged = check_folder_private(folder); !judged) return fail(judged.error());
    // Judged as the kernel resolves it: nobody but the user can change the way to it now, and the
    // folder opened is the folder judged.
    const auto resolved = resolve_path(folder);
    if (!resolved) return fail(io_failure("follow", folder, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    const int fd = ::open(resolved->path.c_str(), kFolderFlags);
    if (fd < 0) return fail(io_failure("open", folder, last_error()));
    return PrivateFolder(folder, fd);
}

Result<PrivateFolder> PrivateFolder::made_under(const std::string& name) const {
    const fs::path shown = path_ / name;
    const int fd = ::openat(fd_->get(), name.c_str(), kFolderFlags);
    if (fd < 0) return fail(io_failure("open", shown, last_error()));
    PrivateFolder made(shown, fd);
    if (const std::error_code failed = make_private_through(fd, kFolderMode, true)) {
        return fail(io_failure("make private", shown, failed));
    }
    return made;
}

Result<PrivateFolder> PrivateFolder::folder(std::string_view name) const { return taken(std::string(name), false); }

Result<PrivateFolder> PrivateFolder::folder_or_users_link(std::string_view name) const {
    return taken(std::string(name), true);
}

Result<PrivateFolder> PrivateFolder::taken(const std::string& level, bool users_link) const {
    const fs::path shown = path_ / level;
    if (level.empty() || level == "." || level == ".." || level.find('/') != std::string::npos) {
        return fail(AppError::internal(fmt::format("not one folder's name: {}", level)));
    }
    if (::mkdirat(fd_->get(), level.c_str(), kFolderMode) == 0) return made_under(level);
    if (errno != EEXIST) return fail(io_failure("make", shown, last_error()));
    int fd = ::openat(fd_->get(), level.c_str(), kFolderFlags);
    if (fd < 0) {
        const std::error_code failed = last_error();
        struct stat st {};
        const bool link = ::fstatat(fd_->get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        const std::string move_out =
            fmt::format("move it out of {}, and the launcher makes the folder anew", path_display_text(path_));
        if (link && users_link && st.st_uid == ::geteuid()) fd = open_users_link(shown);
        if (fd < 0 && link) return fail(refused(shown, "it is a link", move_out));
        if (fd < 0 && failed == std::errc::not_a_directory) return fail(refused(shown, "it is not a folder", move_out));
        if (fd < 0) return fail(io_failure("open", shown, failed));
    }
    PrivateFolder taken(shown, fd);
    if (const auto shared = judge_open_entry(fd, shown)) return fail(refused_shared(shown, *shared));
    return taken;
}

Result<PrivateFolder> PrivateFolder::folders(const fs::path& relative) const {
    PrivateFolder at = *this;
    for (const fs::path& part : relative) {
        if (part.empty()) continue;
        auto next = at.folder(part.native());
        if (!next) return fail(next.error());
        at = std::move(*next);
    }
    return at;
}

Result<PrivateFolder> PrivateFolder::fresh_folder(const FreeName& name) const {
    std::error_code failed;
    for (int n = 1; n <= kNumberedNames + kFreshNameTries; ++n) {
        const std::string candidate = n <= kNumberedNames ? numbered_name(name, n) : random_name(name);
        if (::mkdirat(fd_->get(), candidate.c_str(), kFolderMode) == 0) return made_under(candidate);
        failed = last_error();
        if (errno != EEXIST) break;
    }
    return fail(io_failure("make a folder named after", path_ / (name.stem + name.ending), failed));
}

Result<fs::path> PrivateFolder::move_under(const fs::path& entry, const FreeName& name, bool numbered) const {
    const fs::path from_folder = entry.parent_path();
    const std::string from = entry.filename().native();
    const FileDescriptor source(::open(from_folder.empty() ? "." : from_folder.c_str(), kFolderFlags));
    if (source.get() < 0) return fail(io_failure("open", from_folder, last_error()));
    if (const std::error_code failed = make_entry_private(source.get(), from, entry)) {
        return fail(io_failure("make private", entry, failed));
    }
    const auto moved = [&](std::string_view to, const std::error_code& failed) -> Result<fs::path> {
        return fail(AppError::io(fmt::format("Couldn't move {} aside to {} ({})", path_display_text(entry),
                                             path_display_text(path_ / to), failed.message())));
    };
    const int tries = numbered ? kNumberedNames : 1;
    for (int n = 1; n <= tries; ++n) {
        const std::string to = numbered_name(name, n);
        const std::error_code failed = move_entry(source.get(), from, fd_->get(), to, entry, path_ / to);
        if (!failed) return path_ / to;
        if (failed != std::errc::file_exists) return moved(to, failed);
    }
    if (!numbered) return moved(name.stem + name.ending, std::make_error_code(std::errc::file_exists));
    // Every such name taken, by anyone who could once write here: a folder nobody had a name for.
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        const std::string fresh = random_name(name);
        if (::mkdirat(fd_->get(), fresh.c_str(), kFolderMode) != 0) {
            if (errno == EEXIST) continue;
            return fail(io_failure("make", path_ / fresh, last_error()));
        }
        auto inside = made_under(fresh);
        if (!inside) return fail(inside.error());
        if (const std::error_code failed =
                move_entry(source.get(), from, inside->fd_->get(), from, entry, inside->path() / from)) {
            return moved(fresh + "/" + from, failed);
        }
        return inside->path() / from;
    }
    return moved(name.stem + name.ending, std::make_error_code(std::errc::file_exists));
}

Result<fs::path> PrivateFolder::set_aside(const fs::path& entry, const FreeName& name) const {
    return move_under(entry, name, true);
}

Result<fs::path> PrivateFolder::move_in(const fs::path& entry) const {
    return move_under(entry, FreeName{.stem = entry.filename().string(), .ending = {}}, false);
}

std::optional<fs::path> users_link_folder(const fs::path& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    fs::path real;
    const FileDescriptor folder(open_users_link(link, &real));
    if (folder.get() < 0 || judge_open_entry(folder.get(), link)) return std::nullopt;
    return real;
}

std::error_code make_private_where_it_lies(int folder, const std::string& name, const fs::path& shown) {
    return make_entry_private(folder, name, shown);
}

}  // namespace vorn
