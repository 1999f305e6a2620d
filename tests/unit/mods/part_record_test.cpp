/*
 * Checks how a recorded part is matched with a file's stat data on different file systems, with
 * made-up values and no disk. Each case starts from a file equal to the record, changes a few
 * fields, and asks two questions: is it the recorded file, and is it still as the launcher left
 * it.
 */
#include "mods/part_record.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

namespace vorn {
namespace {

constexpr std::uint64_t kExt4 = 0xEF53;
constexpr std::uint64_t kExfat = 0x2011BAB0;
constexpr std::uint64_t kFuse = 0x65735546;
// The nanoseconds are not a multiple of 10 ms, so the exFAT case can show a time that lost
// precision.
constexpr std::int64_t kLeftAt = 1'700'000'000'123'456'789;

// The part as the launcher left it, and the file found at its name.
RecordedPart recorded_part() {
    return RecordedPart{.path = "/mods/a.jar.part", .device = 42, .inode = 9, .modified_ns = kLeftAt, .size = 10};
}

// Agrees with recorded_part() in every field, so a case's own change is the only difference.
struct stat found_part() {
    struct stat st {};
    st.st_mode = S_IFREG | 0600;
    st.st_dev = 42;
    st.st_ino = 9;
    st.st_size = 10;
    st.st_mtim = {.tv_sec = kLeftAt / 1'000'000'000, .tv_nsec = kLeftAt % 1'000'000'000};
    return st;
}

// A part a killed install left is known again after its drive comes back, by what the drive keeps.
TEST(PartRecord, APartIsKnownByWhatItsFileSystemKeeps) {
    struct Case {
        const char* label;
        std::uint64_t file_system;
        std::function<void(struct stat&)> change;
        bool recorded;
        bool as_left;
    };
    const Case cases[] = {
        {"as left", kExt4, [](struct stat&) {}, true, true},
        {"the drive back on another device", kExt4, [](struct stat& st) { st.st_dev = 44; }, true, true},
        {"another file at the name", kExt4, [](struct stat& st) { st.st_ino = 10; }, false, false},
        {"exFAT through FUSE mounted again", kFuse, [](struct stat& st) {
             // Device and inode both change here, yet the file must still be recognised.
             st.st_dev = 50;
             st.st_ino = 5;
         },
         true, true},
        {"exFAT: its time back from the disk in steps of 10 ms", kExfat, [](struct stat& st) {
             st.st_ino = 38;
             // 123'456'789 ns cut to a 10 ms step is 120'000'000 ns.
             st.st_mtim.tv_nsec = 120'000'000;
         },
         true, true},
        {"written since", kFuse, [](struct stat& st) { st.st_mtim.tv_sec += 5; }, true, false},
        {"grown with its time put back", kExt4, [](struct stat& st) { st.st_size = 20; }, true, false},
        {"a folder at the name", kFuse, [](struct stat& st) { st.st_mode = S_IFDIR | 0700; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        struct stat found = found_part();
        c.change(found);
        const FileSystemKeeps keeps = file_system_keeps(c.file_system);
        // The second answer is the stricter one: a file with a new time or size is still the
        // recorded one, but not as left.
        EXPECT_EQ(is_recorded_file(recorded_part(), found, keeps), c.recorded);
        EXPECT_EQ(is_part_as_left(recorded_part(), found, keeps), c.as_left);
    }
}

}  // namespace
}  // namespace vorn
