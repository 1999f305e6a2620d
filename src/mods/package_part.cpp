#include "mods/package_part.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "mods/mod_metadata.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartSuffix = ".part";
// The last-write time the launcher leaves on its part files: this long before the file was made,
// so that no later write, by anyone, can give the file the same time, even where the file system
// keeps times in steps of two seconds.
constexpr std::chrono::seconds kRecordedTimeBeforeCreation{2};
// A package file copied into its part file moves in pieces of this size.
constexpr std::size_t kCopyBufferBytes = 1'048'576;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::int64_t nanoseconds_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

struct timespec timespec_of(std::int64_t ns) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

// The record's entry for the file `opened` at `path`, if the file is still as the launcher last
// left it.
std::optional<RecordedPart> as_recorded(const std::vector<RecordedPart>& record, const fs::path& path,
                                        const struct stat& opened) {
    const FileSystemKeeps keeps = file_system_keeps_at(path.parent_path());
    const auto entry = std::ranges::find_if(record, [&](const RecordedPart& part) {
        return part.path == path.native() && is_part_as_left(part, opened, keeps);
    });
    if (entry == record.end()) return std::nullopt;
    return *entry;
}

enum class Holders { AnyAllowed, NoneAllowed };

// Removes the file at `path` only if it is a regular file that `record` shows is the launcher's
// part as it left it (and, with `NoneAllowed`, one that no live part holds locked), and still the
// file that was looked at when it goes. Gives the record's entry of the file removed.
std::optional<RecordedPart> remove_own_part(const fs::path& path, const std::vector<RecordedPart>& record,
                                            Holders holders) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    if (holders == Holders::NoneAllowed && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
    auto own = as_recorded(record, path, opened);
    if (!own) return std::nullopt;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !same_file(now, opened)) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return std::nullopt;
    return own;
}

// Frees the part's name for a new part. A link goes (its target stays as it is), and so does a
// part the launcher left as it wrote it, whoever holds it; anything else may be another program's.
Result<void> clear_part_name(const fs::path& path, const fs::path& record) {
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
    if (remove_own_part(path, read_part_record(record), Holders::AnyAllowed)) return {};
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

Result<std::shared_ptr<PackagePart>> PackagePart::create(fs::path path, fs::path record) {
    if (auto cleared = clear_part_name(path, record); !cleared) return fail(cleared.error());
    const int fd = open_private_file(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return fail(error_from_io(last_error()));
    // Held as long as the part is: the lock tells a part file in use from one a killed install
    // left behind, whose lock went with its process. Taken before the part is recorded, so that a
    // clean-up never finds a recorded part that is not held yet.
    if (::flock(fd, LOCK_EX) != 0) {
        const std::error_code ec = last_error();
        ::close(fd);
        std::error_code ignored;
        fs::remove(path, ignored);
        return fail(error_from_io(ec));
    }
    std::shared_ptr<PackagePart> part(new PackagePart(std::move(path), std::move(record), fd));
    // The time is read back as the file system keeps it, which may be coarser. A part that cannot
    // be recorded still works; it is only never removed as a leftover.
    struct stat made {};
    if (::fstat(fd, &made) != 0) return part;
    // Both times given: FUSE drives (exFAT sticks among them) drop a change of the last-write time
    // that leaves the access time out.
    part->access_time_ = made.st_atim;
    const struct timespec times[2] = {
        part->access_time_,
        {.tv_sec = made.st_mtim.tv_sec - kRecordedTimeBeforeCreation.count(), .tv_nsec = made.st_mtim.tv_nsec}};
    if (::futimens(fd, times) != 0 || ::fstat(fd, &made) != 0) return part;
    part->recorded_ = RecordedPart{.path = part->path_.native(),
                                   .device = static_cast<std::uint64_t>(made.st_dev),
                                   .inode = static_cast<std::uint64_t>(made.st_ino),
                                   .modified_ns = nanoseconds_of(made.st_mtim),
                                   .size = std::nullopt};
    record_part(part->record_, *part->recorded_);
    return part;
}

PackagePart::~PackagePart() { ::close(fd_); }

bool PackagePart::append(std::string_view bytes) {
    if (failure_) return false;
    hash_.update(bytes);
    size_ += bytes.size();
    if (const std::error_code ec = write_all_bytes(fd_, bytes)) {
        failure_ = error_from_io(ec);
        return false;
    }
    keep_recorded_time();
    return true;
}

void PackagePart::keep_recorded_time() {
    if (!recorded_) return;
    const struct timespec times[2] = {access_time_, timespec_of(recorded_->modified_ns)};
    (void)::futimens(fd_, times);
}

void PackagePart::finish_writing() {
    struct stat now {};
    if (!recorded_ || failure_ || ::fstat(fd_, &now) != 0 || nanoseconds_of(now.st_mtim) != recorded_->modified_ns) {
        return;
    }
    recorded_->size = static_cast<std::uint64_t>(now.st_size);
    record_part(record_, *recorded_);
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

std::optional<RecordedPart> PackagePart::remove_file() {
    struct stat own {};
    struct stat at_name {};
    if (::fstat(fd_, &own) == 0 && ::lstat(path_.c_str(), &at_name) == 0 && same_file(own, at_name)) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    return recorded_;
}

void PackagePart::discard() {
    if (auto recorded = remove_file()) forget_parts(record_, std::span(&*recorded, 1));
}

UnplacedParts::~UnplacedParts() {
    // One change of each record for all the parts.
    std::map<fs::path, std::vector<RecordedPart>> gone;
    for (const auto& part : parts) {
        if (auto recorded = part->remove_file()) gone[part->record_].push_back(std::move(*recorded));
    }
    for (const auto& [record, recorded] : gone) forget_parts(record, recorded);
}

void remove_leftover_part_files(const fs::path& mods_dir, const fs::path& record) {
    const std::vector<RecordedPart> recorded = read_part_record(record);
    if (recorded.empty()) return;
    std::vector<RecordedPart> removed;
    std::error_code ec;
    fs::directory_iterator it(mods_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        if (!name.ends_with(kPartSuffix)) continue;
        if (!check_package_file_name(std::string_view(name).substr(0, name.size() - kPartSuffix.size()))) continue;
        if (auto own = remove_own_part(path, recorded, Holders::NoneAllowed)) removed.push_back(std::move(*own));
    }
    forget_parts(record, removed);
}

}  // namespace vorn
