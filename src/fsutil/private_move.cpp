/*
 * Moves an entry by a single rename where the kernel allows it, and by copy and delete where the
 * two names lie on different file systems. The copy walks folders recursively, and the original is
 * deleted only after the whole walk succeeds; a failed copy is removed again unless the failure
 * was a taken name. The numbered variant relies on that same taken-name error to go on to its next
 * candidate.
 */
#include "fsutil/private_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The most names tried for one entry before the move gives up and says so.
constexpr int kMaxFreeNames = 100;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Copies `from` to the free name `to`, folders first, as the user's alone; never follows a link.
std::error_code copy_privately(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec) return ec;
        return ::symlink(target.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
    }
    if (S_ISREG(st.st_mode)) {
        // O_EXCL claims the name, so an existing file is refused instead of emptied; the copy
        // below then reopens it by path. The mask drops the setuid, setgid and sticky bits.
        const int made = open_private_file(to, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777);
        if (made < 0) return last_error();
        ::close(made);
        return copy_to_private_file(from, to, st.st_mode & 0777);
    }
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    if (::mkdir(to.c_str(), 0700) != 0) return last_error();
    if (const std::error_code ec = make_folder_private(to)) return ec;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (const std::error_code copied = copy_privately(it->path(), to / it->path().filename())) return copied;
    }
    // A failed listing or increment ends the loop with `ec` set, so a partly read folder counts as
    // a failed copy.
    return ec;
}

}  // namespace

std::error_code move_privately(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EXDEV) return last_error();
    // A name taken by the time the copy begins refuses the copy before it writes anything.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (const std::error_code failed = copy_privately(from, to)) {
        std::error_code ignored;
        if (failed != std::errc::file_exists) fs::remove_all(to, ignored);
        return failed;
    }
    std::error_code ec;
    fs::remove_all(from, ec);
    return ec;
}

Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& folder) {
    const fs::path name = from.filename();
    std::error_code ec;
    for (int n = 1; n <= kMaxFreeNames; ++n) {
        // For "notes.tar.gz" the second try is "notes.tar-2.gz", since only the last extension
        // counts as the ending.
        const fs::path to =
            folder / (n == 1 ? name
                             : fs::path(name.stem().native() + "-" + std::to_string(n) + name.extension().native()));
        ec = move_privately(from, to);
        if (!ec) return to;
        if (ec != std::errc::file_exists) break;
    }
    return fail(error_from_io(ec));
}

}  // namespace vorn
