#include "fsutil/private_files.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/launcher_umask.h"

namespace vorn {

namespace {

// A copy moves at most this much per call into the kernel.
constexpr std::size_t kCopyChunkBytes = 1'048'576;

std::error_code last_error() { return {errno, std::generic_category()}; }

// A file system without access control lists has none to clear.
bool lists_unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

std::error_code stopped() { return std::make_error_code(std::errc::operation_canceled); }

std::error_code copy_by_reading(int in, int out, const std::stop_token& stop) {
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;) {
        if (stop.stop_requested()) return stopped();
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (auto failed = write_all_bytes(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return failed;
        }
    }
}

}  // namespace

std::error_code copy_file_bytes(int in, int out, std::stop_token stop) {
    for (;;) {
        if (stop.stop_requested()) return stopped();
        const ssize_t n = ::sendfile(out, in, nullptr, kCopyChunkBytes);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS) return copy_by_reading(in, out, stop);
        return last_error();
    }
}

mode_t private_mode(mode_t most) { return most & ~launcher_umask(); }

std::error_code make_file_private(int fd, mode_t most) {
    const mode_t mode = private_mode(most);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    // A default list on the folder gives a new file its entries (a named user with write among
    // them) and a setgid folder its group; the umask may have left group or others write.
    std::error_code failed;
    if (st.st_gid != ::getegid() && ::fchown(fd, static_cast<uid_t>(-1), ::getegid()) != 0) failed = last_error();
    if (::acl_extended_fd(fd) == 1) {
        const acl_t plain = ::acl_from_mode(mode);
        if (plain == nullptr) return last_error();
        if (::acl_set_fd(fd, plain) != 0 && !failed) failed = last_error();
        ::acl_free(plain);
    }
    if (::fchmod(fd, mode) != 0 && !failed) failed = last_error();
    if (!failed) return {};

    // A file system that keeps its own modes (vfat) refuses some of these; the file is private all
    // the same when nobody but its owner may write it.
    if (::fstat(fd, &st) != 0) return last_error();
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const int extended = ::acl_extended_fd(fd);
    if (others_write || extended == 1 || (extended < 0 && !lists_unsupported(errno))) return failed;
    return {};
}

int open_private_file(const std::filesystem::path& path, int flags, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return -1;
    if (const std::error_code failed = make_file_private(fd.get(), mode)) {
        fd.reset();
        // A file made just now that cannot be private is not left for anyone to find.
        if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) (void)::unlink(path.c_str());
        errno = failed.value();
        return -1;
    }
    return fd.release();
}

std::error_code copy_to_private_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                     mode_t mode, std::stop_token stop) {
    // Opened without blocking, so that a FIFO put in the file's place cannot hold the copy.
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // The same at `to`: a FIFO there cannot hold the copy, and neither it nor a device takes the
    // bytes. Only a plain file is emptied, made private and written.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (out.get() < 0) return last_error();
    if (::fstat(out.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (::ftruncate(out.get(), 0) != 0) return last_error();
    if (auto failed = make_file_private(out.get(), mode)) return failed;
    if (auto failed = copy_file_bytes(in.get(), out.get(), std::move(stop))) return failed;
    if (::close(out.release()) != 0) return last_error();
    return {};
}

}  // namespace vorn
