/*
 * Replaces files in temporary folders and checks both the outcome and what is left beside them.
 * replace_program_file does the swap, while program_not_replaceable tells beforehand why a
 * location cannot take one. Listing the whole folder after each attempt reveals temporary files
 * that were not cleaned up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/text_files.h"
#include "updater/program_file.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ProgramFile, ReplacedInPlaceKeepingItsPermissions) {
    TempDir install;
    const auto program = install / "vorn";
    write_file(program, "old program");
    // The mode is octal, and the group and execute bits let the test notice a replacement that
    // merely takes default permissions.
    fs::permissions(program, fs::perms(0750));
    write_file(install / "beside", "untouched");

    ASSERT_TRUE(replace_program_file(program, "new program").has_value());
    EXPECT_EQ(read_file(program), "new program");
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    EXPECT_EQ(names_in(install.path()), (std::vector<std::string>{"beside", "vorn"}));
}

TEST(ProgramFile, AFailedReplacementLeavesTheOldProgramAndNoLeftovers) {
    TempDir install;
    const auto program = install / "vorn";
    write_file(program, "old program");
    // The rename cannot put a file where a non-empty folder stands; the write beside it succeeds.
    const auto blocked = install / "blocked";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(replace_program_file(blocked, "new program").has_value());
    // A missing target is an error and is not created: "missing" does not appear in the listing
    // below.
    EXPECT_FALSE(replace_program_file(install / "missing", "new program").has_value());
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(names_in(install.path()), (std::vector<std::string>{"blocked", "vorn"}));
}

TEST(ProgramFile, SystemAndReadOnlyFoldersCannotTakeAnUpdate) {
    TempDir install;
    // An empty answer means the program can be replaced. No "vorn" exists here yet, so the folder
    // is what counts.
    EXPECT_FALSE(program_not_replaceable(install / "vorn").has_value());

    auto system = program_not_replaceable("/usr/bin/vorn");
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(*system, "the launcher is installed in /usr/bin, which it cannot write; install the new version the "
                       "way this one was installed");
    // The folder is shown as text even when its name is not.
    auto unnamed = program_not_replaceable("/usr/c\xFF\xE2\x82/vorn");
    ASSERT_TRUE(unnamed.has_value());
    // The name's invalid bytes become two replacement characters: one for \xFF, and one for
    // \xE2\x82, the start of a three-byte sequence that breaks off.
    EXPECT_EQ(*unnamed, "the launcher is installed in /usr/c\uFFFD\uFFFD, which it cannot write; install the new "
                        "version the way this one was installed");

    if (::geteuid() != 0) {  // root writes everywhere
        const auto locked = install / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms(0555));
        // EXPECT rather than ASSERT, so the mode is restored even when this fails; TempDir resets
        // the mode of its top folder only.
        EXPECT_TRUE(program_not_replaceable(locked / "vorn").has_value());
        fs::permissions(locked, fs::perms(0755));
    }
}

}  // namespace
}  // namespace vorn
