#include "mods/part_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "fsutil/file_bytes.h"
#include "fsutil/stored_json.h"
#include "json/json_record.h"

namespace vorn {

namespace {

struct PartRecord {
    std::vector<RecordedPart> parts;
};

}  // namespace

template <>
struct JsonRecord<RecordedPart> {
    static constexpr std::string_view name = "RecordedPart";
    static constexpr auto fields = std::make_tuple(
        required("path", &RecordedPart::path), required("device", &RecordedPart::device),
        required("inode", &RecordedPart::inode), required("modified_ns", &RecordedPart::modified_ns),
        optional("size", &RecordedPart::size));
};

template <>
struct JsonRecord<PartRecord> {
    static constexpr std::string_view name = "PartRecord";
    static constexpr auto fields = std::make_tuple(required("parts", &PartRecord::parts));
};

namespace {

namespace fs = std::filesystem;

constexpr const char* kPartRecordFile = "mod_parts.json";
// Parts are recorded for as long as an install or import runs, or until a killed one's part is
// seen again: a handful at most. Past these, the oldest entries go and a record that grew out of
// bounds is not read.
constexpr std::size_t kMaxRecordedParts = 64;
constexpr std::uintmax_t kMaxRecordBytes = 256 * 1024;

// Every change of a record is a read and a write; changes within the process take turns.
std::mutex& record_changes() {
    static std::mutex changes;
    return changes;
}

bool same_part(const RecordedPart& a, const RecordedPart& b) {
    return a.path == b.path && a.device == b.device && a.inode == b.inode;
}

// An entry whose name no longer holds its file is of no more use. One whose folder is not there
// stays: that may be a drive that is not plugged in just now.
bool still_there(const RecordedPart& part) {
    const fs::path path(part.path);
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) return true;
    struct stat at {};
    return ::lstat(path.c_str(), &at) == 0 && is_recorded_file(part, at, file_system_keeps_at(path.parent_path()));
}

// Rewrites the record with the change made by `change`, without the entries that are of no more
// use.
template <typename Change>
void change_record(const fs::path& record, Change change) {
    const std::lock_guard turn(record_changes());
    std::vector<RecordedPart> parts = read_part_record(record);
    change(parts);
    std::erase_if(parts, [](const RecordedPart& part) { return !still_there(part); });
    if (parts.size() > kMaxRecordedParts) {
        parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(kMaxRecordedParts));
    }
    (void)write_json_atomic(record, write_json(PartRecord{std::move(parts)}));
}

}  // namespace

bool is_recorded_file(const RecordedPart& part, const struct stat& found, const FileSystemKeeps& keeps) {
    return S_ISREG(found.st_mode) && (!keeps.inode_numbers || static_cast<std::uint64_t>(found.st_ino) == part.inode);
}

bool is_part_as_left(const RecordedPart& part, const struct stat& found, const FileSystemKeeps& keeps) {
    if (!is_recorded_file(part, found, keeps)) return false;
    const std::int64_t modified_ns =
        static_cast<std::int64_t>(found.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(found.st_mtim.tv_nsec);
    if (!same_kept_time(part.modified_ns, modified_ns, keeps)) return false;
    return !part.size || *part.size == static_cast<std::uint64_t>(found.st_size);
}

fs::path mod_part_record_file(const DataPaths& paths) { return paths.app_dir / kPartRecordFile; }

std::vector<RecordedPart> read_part_record(const fs::path& record) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(record, ec);
    if (ec || size > kMaxRecordBytes) return {};
    auto text = read_file_bytes(record);
    if (!text) return {};
    auto read = read_json_text_as<PartRecord>(*text);
    if (!read) return {};
    return std::move(read->parts);
}

void record_part(const fs::path& record, const RecordedPart& part) {
    change_record(record, [&](std::vector<RecordedPart>& parts) {
        std::erase_if(parts, [&](const RecordedPart& p) { return p.path == part.path; });
        parts.push_back(part);
    });
}

void forget_parts(const fs::path& record, std::span<const RecordedPart> gone) {
    if (gone.empty()) return;
    change_record(record, [&](std::vector<RecordedPart>& parts) {
        std::erase_if(parts, [&](const RecordedPart& p) {
            return std::ranges::any_of(gone, [&](const RecordedPart& g) { return same_part(p, g); });
        });
    });
}

}  // namespace vorn
