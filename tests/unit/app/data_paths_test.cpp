#include <gtest/gtest.h>

#include <fstream>

#include "app/data_paths.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

class DataDirResolution : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path app_dir = dir / "app";
    fs::path program_dir = dir / "programs/vorn";
    void SetUp() override {
        fs::create_directories(app_dir);
        fs::create_directories(program_dir);
    }
    std::optional<fs::path> pointer() { return read_data_location(app_dir / kDataLocationFile); }
};

TEST_F(DataDirResolution, WritablePortableFolderBesideTheProgramWins) {
    auto data = resolve_data_dir(app_dir, program_dir);
    EXPECT_EQ(data, program_dir / "VornClient-data");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(data / ".vorn-write-test"));
    EXPECT_EQ(pointer(), data);
    // The next start follows the pointer.
    EXPECT_EQ(resolve_data_dir(app_dir, std::nullopt), data);
}

TEST_F(DataDirResolution, ProtectedProgramFolderUsesTheApplicationFolder) {
    EXPECT_EQ(resolve_data_dir(app_dir, fs::path("/usr/bin")), app_dir);
    EXPECT_FALSE(fs::exists("/usr/bin/VornClient-data"));
    EXPECT_EQ(pointer(), app_dir);
}

// Installs and launches refuse a data folder that other users can change: one beside the program
// there would leave nothing playable, so the application folder serves instead.
TEST(DataDirResolutionShared, PortableFolderOthersMayChangeIsPassedOver) {
    const struct {
        const char* label;
        const char* everyone_writes;  // below the test's folder
        bool candidate_exists;
    } cases[] = {
        {"a program folder inside one everyone may write", "games", false},
        {"a program folder everyone may write", "games/vorn", false},
        {"a data folder beside the program that everyone may write", "games/vorn/VornClient-data", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir dir;
        const fs::path app = dir / "app";
        const fs::path program = dir / "games/vorn";
        fs::create_directories(app);
        fs::create_directories(c.candidate_exists ? program / "VornClient-data" : program);
        fs::permissions(dir / c.everyone_writes, fs::perms(0777));
        EXPECT_EQ(resolve_data_dir(app, program), app);
        EXPECT_EQ(read_data_location(app / kDataLocationFile), app);
        EXPECT_EQ(fs::exists(program / "VornClient-data"), c.candidate_exists);
    }
}

TEST_F(DataDirResolution, ExistingDataInTheApplicationFolderStays) {
    for (auto marker : {"installed.json", "builds/some-build"}) {
        SCOPED_TRACE(marker);
        testing::TempDir local;
        fs::path app = local / "app";
        write_file(app / marker, "{}");
        EXPECT_EQ(resolve_data_dir(app, program_dir), app);
    }
    // An empty builds folder is no data.
    fs::create_directories(app_dir / "builds");
    EXPECT_EQ(resolve_data_dir(app_dir, program_dir), program_dir / "VornClient-data");
}

TEST_F(DataDirResolution, PointerRules) {
    fs::path chosen = dir / "elsewhere/data";
    write_file(app_dir / kDataLocationFile, "{\"path\": \"" + chosen.string() + "\", \"extra\": 1}");
    EXPECT_EQ(resolve_data_dir(app_dir, program_dir), chosen);
    EXPECT_TRUE(create_data_folders(make_data_paths(app_dir, chosen, dir.path())));
    EXPECT_TRUE(fs::is_directory(chosen));

    // Relative, duplicated or malformed pointers are ignored and rewritten.
    for (std::string bad : {R"({"path": "relative/data"})", R"({"path": "/a", "path": "/b"})", "[]", "nonsense"}) {
        SCOPED_TRACE(bad);
        write_file(app_dir / kDataLocationFile, bad);
        EXPECT_EQ(resolve_data_dir(app_dir, std::nullopt), app_dir);
        EXPECT_EQ(pointer(), app_dir);
    }
}

// The start makes the folder and, where it cannot, falls back and tells the page (the startup
// tests): the choice itself keeps to the pointer, which stays for the disk's return.
TEST_F(DataDirResolution, AnUnreachablePointerIsFollowedAndStays) {
    // Nothing, not even root, can make folders inside /proc: the disk is "unplugged".
    std::string text = "{\n  \"path\": \"/proc/vorn-unreachable/data\"\n}";
    write_file(app_dir / kDataLocationFile, text);
    EXPECT_EQ(resolve_data_dir(app_dir, program_dir), fs::path("/proc/vorn-unreachable/data"));
    EXPECT_FALSE(create_data_folders(make_data_paths(app_dir, "/proc/vorn-unreachable/data", dir.path())));
    EXPECT_EQ(read_file(app_dir / kDataLocationFile), text);
}

// The start judges a data folder before it makes anything there: through a link others can repoint,
// or in a folder others may write, it may be any folder of the user's. Launches and installs refuse
// it and the move leaves it; the start only must not fill it.
TEST(DataPaths, NothingIsMadeInADataFolderOthersCanChange) {
    const struct {
        const char* label;
        const char* pointed;  // below the test's folder; "open" is a folder everyone may write
    } cases[] = {
        {"a folder everyone may write", "open"},
        {"a link in a folder everyone may write, to the user's folder", "open/link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir dir;
        const fs::path app = dir / "app";
        const fs::path users = dir / "Work2";
        fs::create_directories(app);
        write_file(users / "shared/thesis.odt", "the user's thesis");
        fs::create_directories(dir / "open");
        fs::create_directory_symlink(users, dir / "open/link");
        fs::permissions(dir / "open", fs::perms(0777));
        const fs::path pointed = dir / c.pointed;
        write_file(app / kDataLocationFile, "{\"path\": \"" + pointed.string() + "\"}");

        const fs::path data = resolve_data_dir(app, std::nullopt);
        EXPECT_EQ(data, pointed) << "kept, for the launch to refuse and the move to leave";
        const auto paths = make_data_paths(app, data, dir / "share");
        ASSERT_TRUE(create_data_folders(paths));
        for (const auto& p : {paths.builds_dir, paths.assets_dir, paths.versions_dir, paths.cache_dir}) {
            EXPECT_FALSE(fs::exists(p)) << p;
        }
        EXPECT_TRUE(fs::is_directory(paths.profiles_dir)) << "the application folder's own are made";
        EXPECT_EQ(testing::names_in(users / "shared"), std::vector<std::string>{"thesis.odt"});
        EXPECT_EQ(read_data_location(app / kDataLocationFile), pointed);
        fs::permissions(dir / "open", fs::perms(0755));
    }
}

TEST(DataPaths, FoldersAndCreation) {
    testing::TempDir dir;
    auto paths = make_data_paths(dir / "app", dir / "data", dir / "share");
    EXPECT_EQ(paths.assets_dir, dir / "data/shared/assets");
    EXPECT_EQ(paths.profiles_dir, dir / "app/profiles");
    EXPECT_EQ(paths.default_game_dir, dir / "share/.vornclient");
    ASSERT_TRUE(create_data_folders(paths));
    for (const auto& p : {paths.builds_dir, paths.versions_dir, paths.instances_dir, paths.cache_dir}) {
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    EXPECT_FALSE(fs::exists(paths.default_game_dir));

    std::ofstream(dir / "blocker") << "x";
    auto blocked = make_data_paths(dir / "blocker/app", dir / "data", dir / "share");
    auto failed = create_data_folders(blocked);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vorn
