#include "fsutil/stored_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/folder_writes.h"
#include "fsutil/path_locks.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/secure_random.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

// "<name>.tmp" was the one temporary sibling of every write; "<name>.tmp-<hex>" is one write's own.
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kTempRandomSeparator = "-";
constexpr std::size_t kTempRandomBytes = 6;
// Another file at a fresh random name is a left-over or a plant; a few new names get past either.
constexpr int kTempNameAttempts = 4;
// What a batch (`FolderWrites`) puts between a file's name and the random digits of its temporary.
constexpr std::string_view kBatchTempInfix = ".vorn-batch-";

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Writers of one target take turns: the turn covers the clean-up of left-overs, which must never
// take a temporary file that a live writer is still filling.
PathLocks& writer_turns() {
    static PathLocks turns;
    return turns;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The random digits of a temporary's name.
bool is_hex_name(std::string_view digits) {
    return digits.size() == kTempRandomBytes * 2 && std::ranges::all_of(digits, is_hex_digit);
}

// What writers of `target` that were killed before their rename left behind. Unlinking never
// follows a link and never takes a folder.
void remove_left_over_temps(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string target_name = target.filename().native();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_temp_name_of(it->path().filename().native(), target_name)) (void)::unlink(it->path().c_str());
    }
}

struct TempFile {
    int fd;
    fs::path path;
};

// A new temporary sibling of `target` that nobody else has, its name `target`'s, `infix` and random
// digits, open for writing and private with `mode`: a name that exists already, even as a link, is
// never opened.
Result<TempFile> create_temp_file(const fs::path& target, mode_t mode, std::string_view infix) {
    for (int attempt = 1;; ++attempt) {
        fs::path temp = target;
        temp += fmt::format("{}{}", infix, secure_random_hex(kTempRandomBytes));
        const int fd = open_private_file(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return TempFile{fd, std::move(temp)};
        if (errno != EEXIST || attempt == kTempNameAttempts) return fail(error_from_io(last_errno()));
    }
}

// When the bytes written reach the device: at once, or with the rest of a batch (`FolderWrites`).
enum class Flush : std::uint8_t { Now, WithTheBatch };

// Writes all bytes and, unless a batch flushes them, flushes them to the device; closes `fd` in
// every case. The file keeps `written` as its modification time, when given.
Result<void> write_and_close(int fd, std::string_view bytes, Flush flush = Flush::Now,
                             std::optional<timespec> written = std::nullopt) {
    auto failed = [fd](std::error_code ec) -> Result<void> {
        ::close(fd);
        return fail(error_from_io(ec));
    };
    if (const std::error_code ec = write_all_bytes(fd, bytes)) return failed(ec);
    if (written) {
        const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, *written};
        if (::futimens(fd, times) != 0) return failed(last_errno());
    }
    if (flush == Flush::Now && ::fsync(fd) != 0) return failed(last_errno());
    if (::close(fd) != 0) return fail(error_from_io(last_errno()));
    return {};
}

Result<void> write_text_atomic(const fs::path& target, const Result<std::string>& text) {
    if (target.has_parent_path()) {
        if (const std::error_code ec = create_private_directories(target.parent_path())) return fail(error_from_io(ec));
    }
    if (!text) return fail(text.error());
    return write_file_atomic(target, *text);
}

}  // namespace

std::optional<std::string_view> batch_temp_target(std::string_view name) {
    const std::size_t infix = name.rfind(kBatchTempInfix);
    if (infix == std::string_view::npos || infix == 0) return std::nullopt;
    if (!is_hex_name(name.substr(infix + kBatchTempInfix.size()))) return std::nullopt;
    return name.substr(0, infix);
}

bool is_batch_temp_name_of(std::string_view name, std::string_view target_name) {
    return batch_temp_target(name) == target_name;
}

void remove_batch_left_over(const fs::path& folder, const std::string& name) {
    if (!batch_temp_target(name)) return;
    const fs::path left = folder / name;
    struct stat st {};
    // A batch makes its temporaries plain files of the user's with one link; a hard link of that
    // name shares a file of the user's, which removing the name would not keep.
    if (::lstat(left.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        return;
    }
    (void)::unlink(left.c_str());
}

// Of this writer or of the older one that used the fixed "<name>.tmp".
bool is_temp_name_of(std::string_view name, std::string_view target_name) {
    if (!name.starts_with(target_name)) return false;
    name.remove_prefix(target_name.size());
    if (!name.starts_with(kTempSuffix)) return false;
    name.remove_prefix(kTempSuffix.size());
    if (name.empty()) return true;
    if (!name.starts_with(kTempRandomSeparator)) return false;
    name.remove_prefix(kTempRandomSeparator.size());
    return is_hex_name(name);
}

// Some file systems refuse fsync on a directory; the data is already safe then, so that refusal is
// not a failure of the write.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, std::optional<mode_t> exact_mode) {
    auto turn = writer_turns().lock(target);
    remove_left_over_temps(target);
    auto temp = create_temp_file(target, exact_mode.value_or(kPrivateFileMode),
                                 fmt::format("{}{}", kTempSuffix, kTempRandomSeparator));
    if (!temp) return fail(temp.error());
    auto written = write_and_close(temp->fd, bytes);
    std::error_code ec;
    if (written) fs::rename(temp->path, target, ec);
    if (!written || ec) {
        (void)::unlink(temp->path.c_str());
        return written ? fail(error_from_io(ec)) : written;
    }
    sync_folder(target.parent_path());
    return {};
}

FolderWrites::FolderWrites(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (batch_temp_target(name)) left_over_.push_back(std::move(name));
    }
}

FolderWrites::~FolderWrites() {
    for (const Pending& file : pending_) (void)::unlink(file.temp.c_str());
}

void FolderWrites::remove_left_overs_of(const std::string& name) {
    auto turn = writer_turns().lock(folder_ / name);
    remove_left_overs_in_turn(name);
}

void FolderWrites::remove_left_overs_in_turn(const std::string& name) {
    std::erase_if(left_over_, [&](const std::string& left) {
        if (!is_batch_temp_name_of(left, name)) return false;
        remove_batch_left_over(folder_, left);
        return true;
    });
}

Result<void> FolderWrites::add(const std::string& name, std::string_view bytes, std::optional<mode_t> exact_mode,
                               std::optional<timespec> written_at) {
    const fs::path target = folder_ / name;
    auto turn = writer_turns().lock(target);
    remove_left_overs_in_turn(name);
    auto temp = create_temp_file(target, exact_mode.value_or(kPrivateFileMode), kBatchTempInfix);
    if (!temp) return fail(temp.error());
    if (auto written = write_and_close(temp->fd, bytes, Flush::WithTheBatch, written_at); !written) {
        (void)::unlink(temp->path.c_str());
        return written;
    }
    pending_.push_back(Pending{.name = name, .temp = std::move(temp->path)});
    return {};
}

std::vector<std::pair<std::string, AppError>> FolderWrites::commit() {
    std::vector<std::pair<std::string, AppError>> failed;
    if (pending_.empty()) return failed;
    // All of them on the disk before any takes its name: a crash leaves each file old or new.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::error_code synced = folder < 0 ? last_errno() : ::syncfs(folder) == 0 ? std::error_code() : last_errno();
    if (folder >= 0) ::close(folder);
    for (Pending& file : pending_) {
        const fs::path target = folder_ / file.name;
        auto turn = writer_turns().lock(target);
        std::error_code ec = synced;
        if (!ec) fs::rename(file.temp, target, ec);
        if (ec) {
            (void)::unlink(file.temp.c_str());
            failed.emplace_back(std::move(file.name), error_from_io(ec));
        }
    }
    pending_.clear();
    sync_folder(folder_);
    return failed;
}

Result<void> write_json_atomic(const fs::path& target, const OrderedJson& value) {
    return write_text_atomic(target, json_pretty(value));
}

Result<void> write_json_atomic(const fs::path& target, const Json& value) {
    return write_text_atomic(target, json_pretty(value));
}

Result<void> write_data_location(const fs::path& pointer_file, const fs::path& folder) {
    OrderedJson pointer = OrderedJson::object();
    pointer["path"] = folder.string();
    return write_json_atomic(pointer_file, pointer);
}

std::optional<fs::path> set_aside_unreadable(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    fs::path aside = file;
    aside += fmt::format(".unreadable-{}", unix_now());
    fs::rename(file, aside, ec);
    if (ec) {
        std::fprintf(stderr, "[vorn] %s could not be read and could not be set aside: %s\n",
                     file.filename().c_str(), ec.message().c_str());
        return std::nullopt;
    }
    std::fprintf(stderr, "[vorn] %s could not be read; kept it as %s\n", file.filename().c_str(),
                 aside.filename().c_str());
    return aside;
}

void UnreadableFileGuard::before_write(const fs::path& file) {
    if (!pending_) return;
    pending_ = false;
    set_aside_unreadable(file);
}

}  // namespace vorn
