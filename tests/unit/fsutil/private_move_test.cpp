/*
 * Checks moves of a file tree and of single files by their results on disk. One shared routine
 * builds a source tree, tries a move that must be refused and then one that must succeed; one test
 * runs it inside a single temporary folder, another across two file systems. The last test covers
 * how a numbered name is chosen when the wanted one is taken.
 */
#include "fsutil/private_move.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A folder on another file system than the usual temporary folder, where a rename cannot go.
constexpr const char* kOtherFileSystem = "/dev/shm";

// Gives 0 when the path cannot be read, so two unreadable paths compare as the same device.
dev_t device_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// What is moved arrives whole, a link as a link; nothing at the new name is written over, and
// what could not go stays where it was.
void expect_moves_whole(const fs::path& from_root, const fs::path& to_root) {
    const fs::path from = from_root / "saves";
    write_file(from / "world/level.dat", "a world");
    write_file(from / "notes.txt", "notes");
    fs::create_symlink("world/level.dat", from / "latest");
    ::chmod((from / "notes.txt").c_str(), 0666);

    // The refused move runs first, because the successful one below needs the same source still
    // complete.
    write_file(to_root / "taken/keep.txt", "kept");
    EXPECT_EQ(move_privately(from, to_root / "taken"), std::errc::file_exists);
    EXPECT_EQ(read_file(to_root / "taken/keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(to_root / "taken/notes.txt"));
    EXPECT_EQ(read_file(from / "world/level.dat"), "a world") << "a refused move lost the source";

    ASSERT_EQ(move_privately(from, to_root / "saves"), std::error_code());
    // The status is read without following links, so even a dangling link left at the old name
    // would count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
    EXPECT_EQ(read_file(to_root / "saves/world/level.dat"), "a world");
    EXPECT_EQ(read_file(to_root / "saves/notes.txt"), "notes");
    EXPECT_EQ(fs::read_symlink(to_root / "saves/latest"), "world/level.dat");
}

TEST(MovePrivately, RenamesOnOneFileSystemNeverOverAName) {
    TempDir dir;
    expect_moves_whole(dir / "from", dir / "to");
}

TEST(MovePrivately, CopiesAcrossFileSystemsAsTheUsersAloneThenRemoves) {
    TempDir here;
    if (!fs::is_directory(kOtherFileSystem) || device_of(kOtherFileSystem) == device_of(here.path())) {
        GTEST_SKIP() << kOtherFileSystem << " is not another file system here";
    }
    TempDir there{fs::path(kOtherFileSystem)};
    expect_moves_whole(here / "from", there.path());
    struct stat st {};
    ASSERT_EQ(::stat((there / "saves/notes.txt").c_str(), &st), 0);
    // The source file was 0666, and 0666 & 0022 is 0022, so a copy that kept its mode would fail
    // here; 0644 would pass.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "the copy is open to others";
}

TEST(MoveToFreeName, TakesTheFirstFreeNameAndGivesUpAfterAHundred) {
    TempDir dir;
    fs::create_directories(dir / "reports");
    write_file(dir / "reports/hs_err_pid7.log", "first");
    write_file(dir / "reports/hs_err_pid7-2.log", "second");
    write_file(dir / "build/hs_err_pid7.log", "third");
    const auto moved = move_to_free_name(dir / "build/hs_err_pid7.log", dir / "reports");
    ASSERT_TRUE(moved) << app_error_message(moved.error());
    EXPECT_EQ(*moved, dir / "reports/hs_err_pid7-3.log");
    EXPECT_EQ(read_file(*moved), "third");
    EXPECT_EQ(read_file(dir / "reports/hs_err_pid7.log"), "first");

    // Together with the two files below, this takes core and core-2 to core-100, a hundred names
    // in all, so no candidate is left.
    for (int n = 3; n <= 100; ++n) write_file(dir / "reports" / ("core-" + std::to_string(n)), "");
    write_file(dir / "reports/core", "");
    write_file(dir / "reports/core-2", "");
    write_file(dir / "build/core", "left");
    EXPECT_FALSE(move_to_free_name(dir / "build/core", dir / "reports"));
    EXPECT_EQ(read_file(dir / "build/core"), "left");
}

}  // namespace
}  // namespace vorn
