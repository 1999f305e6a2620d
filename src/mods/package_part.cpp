#include "mods/package_part.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "fsutil/file_descriptor.h"
#include "fsutil/paths.h"
#include "mods/mod_metadata.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartSuffix = ".part";
// Set on every part file the launcher makes, on the file itself: a name alone cannot tell the
// launcher's part from a browser's download in progress. Where the file system keeps no user
// attributes, the part goes unmarked and is never taken for a leftover.
constexpr const char* kOwnPartMark = "user.vorn.part";
constexpr std::string_view kOwnPartMarkValue = "1";
// The user's umask decides who else may read a package, as for every stored file.
constexpr mode_t kPackageFileMode = 0666;
// A package file copied into its part file moves in pieces of this size.
constexpr std::size_t kCopyBufferBytes = 1'048'576;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool has_own_mark(int fd) {
    char value[kOwnPartMarkValue.size()];
    const ssize_t n = ::fgetxattr(fd, kOwnPartMark, value, sizeof value);
    return n == static_cast<ssize_t>(sizeof value) && std::string_view(value, sizeof value) == kOwnPartMarkValue;
}

enum class Holders { AnyAllowed, NoneAllowed };

// Removes the file at `path` only if it is a regular file the launcher marked as its part (and,
// with `NoneAllowed`, one that no live part holds locked), and still the file that was looked at
// when it goes.
bool remove_own_part(const fs::path& path, Holders holders) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !has_own_mark(file.get())) return false;
    if (holders == Holders::NoneAllowed && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !same_file(now, opened)) return false;
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

// Frees the part's name for a new part. A link goes (its target stays as it is), and so does a
// part the launcher made, whoever holds it; anything else may be another program's.
Result<void> clear_part_name(const fs::path& path) {
    struct stat at {};
    if (::lstat(path.c_str(), &at) != 0) {
        if (errno == ENOENT) return {};
        return fail(error_from_io(last_error()));
    }
    if (S_ISLNK(at.st_mode)) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) return fail(error_from_io(ec));
        return {};
    }
    if (remove_own_part(path, Holders::AnyAllowed)) return {};
    if (::lstat(path.c_str(), &at) != 0 && errno == ENOENT) return {};
    return fail(AppError::conflict(
        fmt::format("The mods folder already holds {}, which may be another program's download in progress: let it "
                    "finish, or remove the file, then try again",
                    path_display_text(path.filename()))));
}

}  // namespace

fs::path package_part_path(const fs::path& mods_dir, std::string_view package_name) {
    return mods_dir / (std::string(package_name) + std::string(kPartSuffix));
}

Result<std::shared_ptr<PackagePart>> PackagePart::create(fs::path path) {
    if (auto cleared = clear_part_name(path); !cleared) return fail(cleared.error());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPackageFileMode);
    if (fd < 0) return fail(error_from_io(last_error()));
    // Held as long as the part is: the lock tells a part file in use from one a killed install
    // left behind, whose lock went with its process. Taken before the mark, so that a clean-up
    // never finds a marked part that is not held yet.
    if (::flock(fd, LOCK_EX) != 0) {
        const std::error_code ec = last_error();
        ::close(fd);
        std::error_code ignored;
        fs::remove(path, ignored);
        return fail(error_from_io(ec));
    }
    // A part the file system cannot mark still works; it is only never removed as a leftover.
    (void)::fsetxattr(fd, kOwnPartMark, kOwnPartMarkValue.data(), kOwnPartMarkValue.size(), 0);
    return std::shared_ptr<PackagePart>(new PackagePart(std::move(path), fd));
}

PackagePart::~PackagePart() { ::close(fd_); }

bool PackagePart::append(std::string_view bytes) {
    if (failure_) return false;
    hash_.update(bytes);
    size_ += bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure_ = error_from_io(last_error());
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<void> PackagePart::append_file(int from, std::uint64_t length) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
    std::uint64_t done = 0;
    while (done < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferBytes, length - done));
        const ssize_t got = ::pread(from, buffer.get(), wanted, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_io(last_error()));
        }
        if (got == 0) return fail(AppError::integrity("the package got shorter while it was read"));
        if (!append(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) return fail(*failure_);
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

void PackagePart::discard() {
    struct stat own {};
    struct stat at_name {};
    if (::fstat(fd_, &own) != 0 || ::lstat(path_.c_str(), &at_name) != 0 || !same_file(own, at_name)) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void clear_part_mark(const fs::path& placed) { (void)::lremovexattr(placed.c_str(), kOwnPartMark); }

void remove_leftover_part_files(const fs::path& mods_dir) {
    std::error_code ec;
    fs::directory_iterator it(mods_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        if (!name.ends_with(kPartSuffix)) continue;
        if (!check_package_file_name(std::string_view(name).substr(0, name.size() - kPartSuffix.size()))) continue;
        remove_own_part(path, Holders::NoneAllowed);
    }
}

}  // namespace vorn
