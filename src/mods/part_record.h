#pragma once

// The launcher's own record of the part files it has made and not yet seen go: which file each one
// is, and how the launcher last left it. Kept in the application folder, not on the part file: a
// mark on the file goes along with it when another program truncates and reuses the name, and many
// file systems (FAT and exFAT drives, some network shares) keep no such mark at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "fsutil/lasting_identity.h"

namespace vorn {

struct RecordedPart {
    std::string path;
    // As the file was made. Only the inode number names it, where the file system keeps one: the
    // device number is handed out at mount, and a record lasts across restarts and replugs.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The last-write time the launcher leaves on the file after each of its writes, in
    // nanoseconds since 1970: any other program's write moves it.
    std::int64_t modified_ns = 0;
    // Set once the launcher has written the whole part.
    std::optional<std::uint64_t> size;
};

// Whether `found`, at the part's path, is the file `part` names, as far as its file system
// (`keeps`) can tell one file from another.
bool is_recorded_file(const RecordedPart& part, const struct stat& found, const FileSystemKeeps& keeps);

// Whether `found` is the part as the launcher last left it: the same file, with the last-write
// time the launcher left on it and, once it was written in full, the size it had then.
bool is_part_as_left(const RecordedPart& part, const struct stat& found, const FileSystemKeeps& keeps);

// Where the launcher keeps the record of its mod part files.
std::filesystem::path mod_part_record_file(const DataPaths& paths);

// The recorded parts; none when the record is missing or does not read.
std::vector<RecordedPart> read_part_record(const std::filesystem::path& record);

// Records `part`, in place of any earlier part at its path. Best effort: a part left out of the
// record is only never taken for the launcher's own.
void record_part(const std::filesystem::path& record, const RecordedPart& part);

// Drops these parts (the same path and file) from the record. Best effort.
void forget_parts(const std::filesystem::path& record, std::span<const RecordedPart> parts);

}  // namespace vorn
