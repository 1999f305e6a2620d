#include "account/export_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "fsutil/file_bytes.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"

namespace vorn {

namespace {

// The export holds the account record and whatever else the service keeps: for the user alone.
constexpr mode_t kExportFileMode = 0600;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all of `content` and forces it to disk.
Result<void> write_and_sync(int fd, std::string_view content) {
    if (const std::error_code ec = write_all_bytes(fd, content)) return fail(error_from_io(ec));
    if (::fsync(fd) != 0) return fail(error_from_io(last_error()));
    return {};
}

}  // namespace

std::string export_file_name(std::string_view date, unsigned n) {
    if (n <= 1) return fmt::format("vorn-data-export-{}.json", date);
    return fmt::format("vorn-data-export-{}-{}.json", date, n);
}

Result<std::filesystem::path> write_export_file(const std::filesystem::path& folder, std::string_view date,
                                                std::string_view content) {
    std::error_code ec = create_private_directories(folder);
    if (ec) return fail(error_from_io(ec));
    for (unsigned n = 1;; ++n) {
        std::filesystem::path candidate = folder / export_file_name(date, n);
        // A file or folder of that name counts as taken.
        const int fd = open_private_file(candidate, O_WRONLY | O_CREAT | O_EXCL, kExportFileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(error_from_io(last_error()));
        }
        auto written = write_and_sync(fd, content);
        const bool closed = ::close(fd) == 0;
        if (written && !closed) written = fail(error_from_io(last_error()));
        if (!written) {
            std::filesystem::remove(candidate, ec);
            return fail(std::move(written.error()));
        }
        return candidate;
    }
}

}  // namespace vorn
