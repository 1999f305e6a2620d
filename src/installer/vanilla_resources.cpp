#include "installer/vanilla_resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "fsutil/file_bytes.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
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

std::error_code last_error() { return {errno, std::generic_category()}; }

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the entry's data to `target` piece by piece, into the page cache: the whole folder is
// forced to disk at once when every entry is written. The declared size is what the total was
// checked against, so the data may not run past it.
Result<void> write_entry(zip_file_t* zf, const fs::path& target, std::string_view name, std::uint64_t declared) {
    const int fd = open_private_file(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return fail(error_from_io(last_error()));
    std::unique_ptr<std::FILE, FileClose> out(::fdopen(fd, "wb"));
    if (!out) {
        const std::error_code failed = last_error();
        ::close(fd);
        return fail(error_from_io(failed));
    }
    std::uint64_t written = 0;
    auto streamed = stream_zip_entry(zf, [&](std::string_view piece) -> Result<void> {
        if (piece.size() > declared - written) {
            return fail(error_from_zip(fmt::format("{} holds more than the {} bytes it declares", name, declared)));
        }
        if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size())
            return fail(error_from_io(last_error()));
        written += piece.size();
        return {};
    });
    if (!streamed) return streamed;
    if (std::fclose(out.release()) != 0) return fail(error_from_io(last_error()));
    return {};
}

// The selected entries of the archive below `partial`.
Result<void> unpack_selected(const fs::path& partial, const fs::path& client_jar, std::uint64_t max_bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(client_jar, ec)) {
        return fail(error_from_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    int open_error = 0;
    ZipArchive za(zip_open(client_jar.c_str(), ZIP_RDONLY, &open_error));
    if (!za) return fail(error_from_zip(open_error));

    std::uint64_t declared_total = 0;
    return for_each_zip_entry(za.get(), [&](zip_uint64_t index, std::string_view stored_name) -> Result<void> {
        auto relative = selected_resource_path(stored_name);
        if (!relative) return {};

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za.get(), index, 0, &stat) != 0) return fail(zip_archive_error(za.get()));
        if ((stat.valid & ZIP_STAT_SIZE) == 0)
            return fail(error_from_zip(fmt::format("{} declares no size", *relative)));
        if (stat.size > max_bytes - declared_total) {
            return fail(
                error_from_zip(fmt::format("the game resources would unpack to more than {} bytes", max_bytes)));
        }
        declared_total += stat.size;

        auto entry = open_zip_entry(za.get(), index);
        if (!entry) return fail(entry.error());
        const fs::path target = partial / *relative;
        ec = create_private_directories(target.parent_path());
        if (ec) return fail(error_from_io(ec));
        return write_entry(entry->get(), target, *relative, stat.size);
    });
}

// Forces every file and folder written below `partial` to disk. One flush of the file system
// costs what one forced write costs, where forcing each of thousands of small files in turn took
// seconds; the descriptor was opened before the writes, so a write-back failure of any of them
// is reported here.
Result<void> flush_unpacked(int partial_fd) {
    if (::syncfs(partial_fd) != 0) return fail(error_from_io(last_error()));
    return {};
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
                                       const std::string& marker, std::uint64_t max_bytes) {
    fs::path partial = resources_dir;
    partial += kPartialExtension;
    if (auto removed = remove_if_present(partial); !removed) return removed;
    std::error_code ec;
    ec = create_private_directories(partial);
    if (ec) return fail(error_from_io(ec));
    const int partial_fd = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (partial_fd < 0) return fail(error_from_io(last_error()));

    auto unpacked = unpack_selected(partial, client_jar, max_bytes);
    if (unpacked) unpacked = flush_unpacked(partial_fd);
    ::close(partial_fd);
    if (!unpacked) {
        // Whatever an archive refused half-way left behind is no use to the next attempt.
        (void)remove_if_present(partial);
        return unpacked;
    }

    if (auto removed = remove_if_present(resources_dir); !removed) return removed;
    fs::rename(partial, resources_dir, ec);
    if (ec) return fail(error_from_io(ec));
    sync_folder(resources_dir.parent_path());
    // Last, and only over files already on disk: a marker that matches always stands beside the
    // complete set, even after a power loss.
    const fs::path marker_file = resources_dir / kResourcesMarkerFile;
    return write_file_atomic(marker_file, marker);
}

boost::asio::awaitable<Result<void>> ensure_vanilla_resources(BlockingPool& blocking, fs::path client_jar,
                                                              std::string client_sha1, fs::path resources_dir,
                                                              bool verify) {
    std::string marker = resources_marker(client_sha1);
    if (auto stored = read_file_bytes(resources_dir / kResourcesMarkerFile);
        !verify && stored && trim_unicode(*stored) == marker) {
        co_return Result<void>{};
    }
    auto task = [resources_dir, client_jar, marker]() -> Result<void> {
        return extract_vanilla_resources(resources_dir, client_jar, marker);
    };
    auto extraction = run_blocking(blocking, std::move(task));
    co_return co_await std::move(extraction);
}

}  // namespace vorn
