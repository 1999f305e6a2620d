#include "launch/redacted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/file_descriptor.h"
#include "fsutil/folder_writes.h"
#include "fsutil/stored_json.h"
#include "launch/game_lines.h"
#ifdef VORN_TEST_HOOKS
#include "runtime/pause_points.h"
#endif

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kUsersAloneMode = 0600;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Opened without blocking and never through a link, so that nothing put at the name in its place
// can hold the launcher or lead it elsewhere; only a plain file is taken.
std::error_code open_plain_file(const fs::path& file, FileDescriptor& fd) {
    fd.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    return {};
}

}  // namespace

std::string redact_secrets(std::string_view bytes, const std::vector<std::string>& secrets) {
    SecretRedactor redactor(secrets);
    std::string out = redactor.feed(bytes);
    out += redactor.finish();
    return out;
}

namespace {

// What is to be written at `file` in its place: its bytes with the secrets taken out; none when
// nothing needs writing (no secret in it, and it is the user's alone already). `written` is given
// the time the file was last written.
Result<std::optional<std::string>> redacted_bytes(const fs::path& file, const std::vector<std::string>& secrets,
                                                  timespec* written = nullptr) {
    FileDescriptor fd;
    if (const std::error_code failed = open_plain_file(file, fd)) return fail(error_from_io(failed));
    std::string bytes;
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_io(last_error()));
        }
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxRedactedFileBytes) {
            return fail(AppError::invalid("the file is too large to go through"));
        }
        bytes.append(chunk, 0, static_cast<std::size_t>(n));
    }
    std::string redacted = redact_secrets(bytes, secrets);
    struct stat st {};
    const bool users_alone = ::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777) == kUsersAloneMode;
    if (written) *written = st.st_mtim;
    if (redacted == bytes && users_alone) return std::optional<std::string>();
    return std::optional<std::string>(std::move(redacted));
}

}  // namespace

Result<void> redact_file_privately(const fs::path& file, const std::vector<std::string>& secrets) {
    auto redacted = redacted_bytes(file, secrets);
    if (!redacted) return fail(redacted.error());
    if (!*redacted) return {};
    return write_file_atomic(file, **redacted, kUsersAloneMode);
}

std::vector<std::pair<std::string, AppError>> redact_files_privately(const fs::path& folder,
                                                                     const std::vector<std::string>& names,
                                                                     const std::vector<std::string>& secrets) {
    std::vector<std::pair<std::string, AppError>> failed;
    FolderWrites writes(folder);
    for (const std::string& name : names) {
        timespec written{};
        auto redacted = redacted_bytes(folder / name, secrets, &written);
        if (!redacted) {
            failed.emplace_back(name, redacted.error());
            continue;
        }
        // What a batch the launcher was killed in left of it goes all the same.
        if (!*redacted) {
            writes.remove_left_overs_of(name);
            continue;
        }
        // Its time stays what the Java gave it: the crash it tells of happened then, and a game
        // started since never takes it for its own.
        if (auto added = writes.add(name, **redacted, kUsersAloneMode, written); !added) {
            failed.emplace_back(name, added.error());
        }
    }
#ifdef VORN_TEST_HOOKS
    pause_point("redacted-files-written");
#endif
    for (auto& not_written : writes.commit()) failed.push_back(std::move(not_written));
    return failed;
}

}  // namespace vorn
