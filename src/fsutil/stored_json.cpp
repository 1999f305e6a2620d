#include "fsutil/stored_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "fsutil/time.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Writes all bytes and flushes them to the device before the descriptor closes. Without an exact
// mode the file gets 0644 less the user's umask.
Result<void> write_file_durably(const fs::path& path, std::string_view bytes,
                                std::optional<mode_t> exact_mode = std::nullopt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, exact_mode.value_or(0644));
    if (fd < 0) return fail(error_from_io(last_errno()));
    // The creation mode passes through the umask; an exact mode is what the file must end up with.
    if (exact_mode && ::fchmod(fd, *exact_mode) != 0) {
        auto ec = last_errno();
        ::close(fd);
        return fail(error_from_io(ec));
    }
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = last_errno();
            ::close(fd);
            return fail(error_from_io(ec));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        auto ec = last_errno();
        ::close(fd);
        return fail(error_from_io(ec));
    }
    if (::close(fd) != 0) return fail(error_from_io(last_errno()));
    return {};
}

Result<void> write_text_atomic(const fs::path& target, const Result<std::string>& text) {
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error_from_io(ec));
    }
    auto temp = json_temp_path(target);
    if (!text) return fail(text.error());
    if (auto written = write_file_durably(temp, *text); !written) return written;
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(error_from_io(ec));
    sync_folder(target.parent_path());
    return {};
}

}  // namespace

// Some file systems refuse fsync on a directory; the data is already safe then, so that refusal is
// not a failure of the write.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Result<void> write_file_atomic(const fs::path& target, const fs::path& temp, std::string_view bytes, mode_t mode) {
    auto written = write_file_durably(temp, bytes, mode);
    std::error_code ec;
    if (written) fs::rename(temp, target, ec);
    if (!written || ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return written ? fail(error_from_io(ec)) : written;
    }
    sync_folder(target.parent_path());
    return {};
}

fs::path json_temp_path(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension(".json.tmp");
    return temp;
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
