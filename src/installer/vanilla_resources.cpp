#include "installer/vanilla_resources.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "fsutil/file_bytes.h"
#include "fsutil/unicode_text.h"
#include "fsutil/zip_handles.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

// Raised whenever the set of unpacked entries or their layout changes, so that older folders are
// extracted again.
constexpr std::string_view kExtractionFormat = "2";
constexpr std::string_view kPartialExtension = ".partial";
constexpr std::array<std::string_view, 2> kSelectedTrees = {"assets", "data"};
constexpr std::array<std::string_view, 2> kSelectedRootFiles = {"pack.mcmeta", "version.json"};
constexpr std::size_t kReadChunk = 64 * 1024;

// Splits at "/" and "\", drops "." and empty parts, and resolves ".."; none when a ".." would
// climb above the start or the name is rooted or carries a drive prefix.
std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

Result<void> remove_if_present(const fs::path& folder) {
    std::error_code ec;
    (void)fs::symlink_status(folder, ec);
    if (ec) return {};
    fs::remove_all(folder, ec);
    if (ec) return fail(error_from_io(ec));
    return {};
}

Result<void> write_whole(const fs::path& target, const std::string& bytes) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.flush();
    if (!out) return fail(error_from_io(std::make_error_code(std::errc::io_error)));
    return {};
}

// The whole entry into `buffer`; libzip compares the CRC-32 once the last byte has been read.
Result<void> read_entry(zip_file_t* zf, std::string& buffer) {
    buffer.clear();
    char chunk[kReadChunk];
    for (;;) {
        const zip_int64_t n = zip_fread(zf, chunk, sizeof chunk);
        if (n < 0) return fail(AppError::io(zip_error_strerror(zip_file_get_error(zf))));
        if (n == 0) return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string resources_marker(std::string_view client_sha1) { return fmt::format("{}:{}", kExtractionFormat, client_sha1); }

std::optional<std::string> selected_resource_path(std::string_view entry_name) {
    if (entry_name.empty() || entry_name.back() == '/' || entry_name.back() == '\\') return std::nullopt;
    auto parts = enclosed_parts(entry_name);
    if (!parts) return std::nullopt;
    const bool in_tree =
        parts->size() > 1 && std::find(kSelectedTrees.begin(), kSelectedTrees.end(), parts->front()) != kSelectedTrees.end();
    const bool root_file = parts->size() == 1 &&
                           std::find(kSelectedRootFiles.begin(), kSelectedRootFiles.end(), parts->front()) !=
                               kSelectedRootFiles.end();
    if (!in_tree && !root_file) return std::nullopt;
    std::string path;
    for (const auto part : *parts) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

Result<void> extract_vanilla_resources(const fs::path& resources_dir, const fs::path& client_jar,
                                       const std::string& marker) {
    fs::path partial = resources_dir;
    partial += kPartialExtension;
    if (auto removed = remove_if_present(partial); !removed) return removed;
    std::error_code ec;
    fs::create_directories(partial, ec);
    if (ec) return fail(error_from_io(ec));

    if (!fs::is_regular_file(client_jar, ec)) {
        return fail(error_from_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    int open_error = 0;
    ZipArchive za(zip_open(client_jar.c_str(), ZIP_RDONLY, &open_error));
    if (!za) return fail(error_from_zip(open_error));

    std::string buffer;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        ZipEntry entry(zip_fopen_index(za.get(), index, 0));
        if (!entry) return fail(zip_archive_error(za.get()));
        const char* stored_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
        if (stored_name == nullptr) return fail(zip_archive_error(za.get()));
        const std::string_view raw_name(stored_name);
        auto relative = selected_resource_path(raw_name);
        if (!relative) continue;

        const fs::path target = partial / *relative;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error_from_io(ec));
        if (auto read = read_entry(entry.get(), buffer); !read) return read;
        if (auto written = write_whole(target, buffer); !written) return written;
    }
    za.reset();

    if (auto removed = remove_if_present(resources_dir); !removed) return removed;
    fs::rename(partial, resources_dir, ec);
    if (ec) return fail(error_from_io(ec));
    return write_whole(resources_dir / kResourcesMarkerFile, marker);
}

boost::asio::awaitable<Result<void>> ensure_vanilla_resources(BlockingPool& blocking, fs::path client_jar,
                                                              std::string client_sha1, fs::path resources_dir) {
    std::string marker = resources_marker(client_sha1);
    if (auto stored = read_file_bytes(resources_dir / kResourcesMarkerFile); stored && trim_unicode(*stored) == marker) {
        co_return Result<void>{};
    }
    auto task = [resources_dir, client_jar, marker]() -> Result<void> {
        return extract_vanilla_resources(resources_dir, client_jar, marker);
    };
    auto extraction = run_blocking(blocking, std::move(task));
    co_return co_await std::move(extraction);
}

}  // namespace vorn
