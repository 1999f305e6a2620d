#include <gtest/gtest.h>

#include <fstream>

#include "fsutil/stored_json.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

bool any_temp_left(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().string().ends_with(".json.tmp")) return true;
    }
    return false;
}

TEST(StoredJson, TempPathReplacesTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/d/settings.json", "/d/settings.json.tmp"},
        {"/d/mods/.vorn-launcher.json", "/d/mods/.vorn-launcher.json.tmp"},
        {"/d/installed", "/d/installed.json.tmp"},
    };
    for (const auto& [target, temp] : cases) EXPECT_EQ(json_temp_path(target), fs::path(temp)) << target;
}

TEST(StoredJson, WritesPrettyIntoNewFoldersAndLeavesNoTemp) {
    testing::TempDir dir;
    auto target = dir / "a/b/data_location.json";
    ASSERT_TRUE(write_data_location(target, "/home/you/VornClient-data"));
    EXPECT_EQ(read_file(target), "{\n  \"path\": \"/home/you/VornClient-data\"\n}");
    EXPECT_FALSE(any_temp_left(dir.path()));

    Json generic = {{"b", 1}, {"a", Json::array()}};
    ASSERT_TRUE(write_json_atomic(target, generic));
    EXPECT_EQ(read_file(target), "{\n  \"a\": [],\n  \"b\": 1\n}");
}

TEST(StoredJson, FailuresKeepTheOldContent) {
    testing::TempDir dir;
    auto target = dir / "settings.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"v", 1}}));

    // Unserialisable value: nothing is written at all.
    auto bad = write_json_atomic(target, Json{{"v", std::string("\xff")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Internal);
    EXPECT_EQ(read_file(target), "{\n  \"v\": 1\n}");

    // The temporary path is taken by a folder: the write fails as a file error.
    fs::create_directories(json_temp_path(target));
    auto blocked = write_json_atomic(target, Json{{"v", 2}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
    EXPECT_EQ(read_file(target), "{\n  \"v\": 1\n}");
}

TEST(StoredJson, ParentThatIsAFileIsAFileError) {
    testing::TempDir dir;
    std::ofstream(dir / "plain") << "x";
    auto result = write_json_atomic(dir / "plain/settings.json", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
}

TEST(StoredJson, SetAsideKeepsTheBytesAndSkipsMissingFiles) {
    testing::TempDir dir;
    EXPECT_FALSE(set_aside_unreadable(dir / "absent.json").has_value());
    std::ofstream(dir / "accounts.json") << "garbage";
    auto moved = set_aside_unreadable(dir / "accounts.json");
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(moved->filename().string().starts_with("accounts.json.unreadable-"));
    EXPECT_EQ(read_file(*moved), "garbage");
    EXPECT_FALSE(fs::exists(dir / "accounts.json"));
}

}  // namespace
}  // namespace vorn
