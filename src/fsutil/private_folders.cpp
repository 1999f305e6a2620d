#include "fsutil/private_folders.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/file_descriptor.h"
#include "fsutil/private_files.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The most bits a folder the launcher makes gets; the user's umask may take more.
constexpr mode_t kPrivateFolderMode = 0755;
// Nobody else may enter the folder until it is made private.
constexpr mode_t kMakingMode = 0700;

std::error_code last_error() { return {errno, std::generic_category()}; }

// A file system without access control lists has none to clear.
bool lists_unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// Gives the folder just made the user's group, mode 0755 (less what the user's umask takes) and no
// access control entries beyond the mode: a setgid parent passes on its group and the setgid bit, a
// default list on the parent its entries as the folder's own and as its default. A file system that
// keeps its own modes (vfat) refuses some of these; the folder is private all the same when no one
// but the owner may write it.
std::error_code make_private(const fs::path& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    const mode_t mode = private_mode(kPrivateFolderMode);
    std::error_code failed;
    if (st.st_gid != ::getegid() && ::fchown(fd.get(), static_cast<uid_t>(-1), ::getegid()) != 0) failed = last_error();
    if (::acl_extended_fd(fd.get()) == 1) {
        const acl_t plain = ::acl_from_mode(mode);
        if (plain == nullptr) return last_error();
        if (::acl_set_fd(fd.get(), plain) != 0 && !failed) failed = last_error();
        ::acl_free(plain);
    }
    if (::acl_delete_def_file(folder.c_str()) != 0 && !lists_unsupported(errno) && !failed) failed = last_error();
    if (::fchmod(fd.get(), mode) != 0 && !failed) failed = last_error();
    if (!failed) return {};

    if (::fstat(fd.get(), &st) != 0) return last_error();
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool passes_group = (st.st_mode & S_ISGID) != 0 && st.st_gid != ::getegid();
    const int extended = ::acl_extended_fd(fd.get());
    if (others_write || passes_group || extended == 1 || (extended < 0 && !lists_unsupported(errno))) return failed;
    return {};
}

}  // namespace

std::error_code create_private_directories(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    fs::path made;
    for (const fs::path& part : folder) {
        if (part.empty()) continue;  // the end of a path with a trailing separator
        made /= part;
        if (::mkdir(made.c_str(), kMakingMode) != 0) {
            if (errno != EEXIST) return last_error();
            // Someone else's folder, made just now or long ago: it is left as it is.
            if (!fs::is_directory(made, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
            continue;
        }
        if (auto failed = make_private(made)) return failed;
    }
    return {};
}

std::error_code create_private_directory(const fs::path& folder) {
    if (::mkdir(folder.c_str(), kMakingMode) == 0) return make_private(folder);
    if (errno != EEXIST) return last_error();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code make_folder_private(const fs::path& folder) { return make_private(folder); }

}  // namespace vorn
