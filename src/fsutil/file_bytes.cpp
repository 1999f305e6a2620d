/*
 * Moves whole contents through raw descriptors, turning the short and interrupted transfers POSIX
 * allows into one complete result or the first error. The path reader closes the descriptor it
 * opens; the other two leave the caller's open.
 */
#include "fsutil/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

namespace {
constexpr std::size_t kReadChunk = 1 << 16;

std::error_code last_errno() { return {errno, std::generic_category()}; }
}  // namespace

Result<std::string> read_rest_of(int fd) {
    std::string bytes;
    struct stat info {};
    // Only a hint for the allocation: the loop ends when read gives 0, so a file that has grown is
    // still read to its end.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_io(last_errno()));
        }
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

Result<std::string> read_file_bytes(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error_from_io(last_errno()));
    auto bytes = read_rest_of(fd);
    ::close(fd);
    return bytes;
}

std::error_code write_all_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_errno();
        }
        // If 4 of 10 bytes were taken, the next write starts at the fifth.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace vorn
