#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stop_token>
#include <system_error>

namespace vorn {

// The most bits a file the launcher makes gets, and a program it installs: `private_mode` takes
// away what the user's umask takes away too.
inline constexpr mode_t kPrivateFileMode = 0644;
inline constexpr mode_t kPrivateProgramMode = 0755;

// `most` less what `launcher_umask` takes away: never writable by others, and no more readable than
// the user's umask lets their files be.
mode_t private_mode(mode_t most);

// Opens `path` as `::open` does with `flags` (O_CREAT to create it; O_NOFOLLOW and O_CLOEXEC are
// added), then makes the file the user's alone with `make_file_private`. The descriptor, or -1
// with errno set; a file that cannot be made private is closed again, and removed when this call
// made it (O_CREAT with O_EXCL).
int open_private_file(const std::filesystem::path& path, int flags, mode_t mode = kPrivateFileMode);

// Makes the open file `fd` the user's alone whatever a setgid folder or a folder's default access
// control list gave it when it was created: `private_mode(mode)`, the user's effective group, and no
// access control entries beyond the mode.
std::error_code make_file_private(int fd, mode_t mode = kPrivateFileMode);

// Copies the plain file `from` into `to`, created or emptied and made private with `mode`. A link
// at either name is never followed, anything but a plain file at either is refused, and neither
// is waited for (a FIFO at either name holds nothing up). A stop asked through `stop` ends the copy
// between two chunks with `operation_canceled`, `to` then holding part of the bytes.
std::error_code copy_to_private_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                     mode_t mode = kPrivateFileMode, std::stop_token stop = {});

// Copies what is left of the open file `in` to `out`, in the kernel where it can. A stop asked
// through `stop` ends it before the next chunk with `operation_canceled`.
std::error_code copy_file_bytes(int in, int out, std::stop_token stop = {});

}  // namespace vorn
