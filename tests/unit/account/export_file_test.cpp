/*
 * Exercises writing a data export to a real temporary folder: how the file name is chosen, which
 * permissions the file gets and what happens when the folder cannot be made. The date is passed in
 * as text, so the expected names are fixed.
 */
#include "account/export_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(ExportFile, EachExportOfADayGetsTheNextFreeName) {
    testing::TempDir dir;
    // Neither level exists yet, so the first export also has to create the whole path.
    const fs::path folder = dir / "Downloads" / "nested";
    std::vector<std::string> names;
    for (const char* content : {"{}", "[1]", "null"}) {
        auto written = write_export_file(folder, "2026-10-13", content);
        ASSERT_TRUE(written) << app_error_message(written.error());
        names.push_back(written->filename().string());
        EXPECT_EQ(testing::read_file(*written), content);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vorn-data-export-2026-10-13.json", "vorn-data-export-2026-10-13-2.json",
                                               "vorn-data-export-2026-10-13-3.json"}));
    EXPECT_EQ(testing::read_file(folder / names[0]), "{}") << "an earlier export is never overwritten";
}

// The export holds the account's e-mail address and more: for the user alone, whatever the umask.
TEST(ExportFile, OnlyTheUserCanReadIt) {
    testing::TempDir dir;
    // With a umask of 0 nothing is masked away, so the mode found below is the one the writer set
    // itself.
    testing::Umask open_to_all(0);
    auto written = write_export_file(dir.path(), "2026-10-13", "{}");
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat(written->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ExportFile, AFolderOrALinkOfThatNameCountsAsTaken) {
    testing::TempDir dir;
    fs::create_directories(dir / "vorn-data-export-2026-10-13.json");
    testing::write_file(dir / "elsewhere.json", "theirs");
    // The link leads to an existing file: a writer that followed it would replace "theirs", so the
    // content is compared at the end.
    fs::create_symlink(dir / "elsewhere.json", dir / "vorn-data-export-2026-10-13-2.json");
    auto written = write_export_file(dir.path(), "2026-10-13", "{}");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->filename(), "vorn-data-export-2026-10-13-3.json");
    EXPECT_EQ(testing::read_file(dir / "elsewhere.json"), "theirs");
}

TEST(ExportFile, AFolderThatCannotBeMadeIsAFileError) {
    testing::TempDir dir;
    // A regular file in the place of a parent folder makes creation fail even for root, which
    // missing permissions would not.
    testing::write_file(dir / "file", "");
    auto written = write_export_file(dir / "file" / "sub", "2026-10-13", "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vorn
