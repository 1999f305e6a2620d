/*
 * Reads a whole file through one descriptor, after checking its type and who may change it. The
 * first check that fails ends the read, and a failed system call other than a refused link gives
 * neither bytes nor a reason.
 */
#include "fsutil/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/folder_sharing.h"

namespace vorn {

OwnFileRead read_own_file(const std::filesystem::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // With O_NOFOLLOW, a link as the last part of the path makes the open fail with ELOOP.
    if (fd.get() < 0) return {.bytes = std::nullopt, .refused = errno == ELOOP ? "it is a link" : ""};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return {.bytes = std::nullopt, .refused = "it is not a plain file"};
    if (const auto shared = judge_open_entry(fd.get(), file)) {
        const auto reason = shared_folder_reason(*shared);
        return {.bytes = std::nullopt,
                .refused = reason ? fmt::format("other users could change it ({})", *reason)
                                  : std::string("who may change it can't be checked")};
    }
    auto bytes = read_rest_of(fd.get());
    if (!bytes) return {};
    return {.bytes = std::move(*bytes), .refused = {}};
}

}  // namespace vorn
