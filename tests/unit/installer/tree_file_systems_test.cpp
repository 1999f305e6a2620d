#include "installer/tree_file_systems.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An older launcher reads "trees" alone, each tree's identity a text, and writes back only that: the
// drives beside it must leave what it reads as it was, and a file it wrote must read as before.
TEST(TreeFileSystems, OlderLaunchersReadTheFileAsTheyWroteItAndItsDrivesComeBeside) {
    const testing::TempDir dir;
    const TreeFileSystems written{
        .identities = {{"builds/stable", "fsid:77c59e4638e5b997"}, {"shared/servers/1.21.4", "volume:eb259c32"}},
        .drives = {{"builds/stable",
                    {.label = "VORN STICK", .serial = "0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b", .mounted_at = ""}},
                   {"shared/servers/1.21.4", {.label = "", .serial = "EB25-9C32", .mounted_at = "shared/servers/1.21.4"}},
                   {"shared/runtimes/java-runtime-delta", {}}}};
    ASSERT_TRUE(save_tree_file_systems(dir.path(), written));
    const fs::path file = dir / kTreeFileSystemsFile;
    const json doc = json::parse(testing::read_file(file));
    EXPECT_EQ(doc["trees"], (json{{"builds/stable", "fsid:77c59e4638e5b997"},
                                  {"shared/servers/1.21.4", "volume:eb259c32"}}))
        << "what an older launcher reads changed";
    EXPECT_EQ(load_tree_file_systems(dir.path()), written);

    testing::write_file(file, json{{"trees", doc["trees"]}}.dump());
    const auto older = load_tree_file_systems(dir.path());
    ASSERT_TRUE(older);
    EXPECT_EQ(older->identities, written.identities);
    EXPECT_TRUE(older->drives.empty());

    struct Case {
        const char* label;
        json drives;
    };
    const Case unreadable[] = {
        {"drives that are no object", json::array()},
        {"a drive that is no object", {{"builds/stable", "VORN"}}},
        {"a label that is no text", {{"builds/stable", {{"label", 5}}}}},
        {"a folder it was mounted at that is no text", {{"builds/stable", {{"mounted_at", nullptr}}}}},
        {"a proof that is no truth value", {{"builds/stable", {{"mounted_at", "builds"}, {"proven", "yes"}}}}},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.label);
        testing::write_file(file, json{{"trees", doc["trees"]}, {"drives", c.drives}}.dump());
        EXPECT_EQ(load_tree_file_systems(dir.path()), std::nullopt);
    }
}

// A drive mounted inside the data folder that nothing names is the install's only where the install
// or Verify files wrote the tree on it: an older version also noted one a Play merely found there,
// and that note reads as none, so that the next Play with a drive there asks what it is.
TEST(TreeFileSystems, ANoteOfAPlaceAloneIsReadAsNoDriveUnlessTheInstallWasWrittenThere) {
    const testing::TempDir dir;
    const std::string key = "builds/stable";
    const json place = {{"mounted_at", key}};
    struct Case {
        const char* label;
        json identities;
        json drive;
        std::optional<TreeDrive> read;
    };
    const Case cases[] = {
        {"a place alone, as an older version noted a stick it found", json::object(), place, std::nullopt},
        {"a place and a serial of zeros", json::object(), {{"mounted_at", key}, {"serial", "0000-0000"}}, std::nullopt},
        {"a place where the tree was written", json::object(), {{"mounted_at", key}, {"proven", true}},
         TreeDrive{.label = "", .serial = "", .mounted_at = key, .proven = true}},
        {"a place and a label", json::object(), {{"mounted_at", key}, {"label", "STICK"}, {"proven", true}},
         TreeDrive{.label = "STICK", .serial = "", .mounted_at = key, .proven = false}},
        {"a place and the file system's name", {{key, "volume:eb259c32"}}, place,
         TreeDrive{.label = "", .serial = "", .mounted_at = key, .proven = false}},
        {"no place: the data folder's own drive", json::object(), json::object(), TreeDrive{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::write_file(dir / kTreeFileSystemsFile,
                            json{{"trees", c.identities}, {"drives", {{key, c.drive}}}}.dump());
        const auto read = load_tree_file_systems(dir.path());
        ASSERT_TRUE(read);
        const auto drive = read->drives.find(key);
        if (!c.read) {
            EXPECT_EQ(drive, read->drives.end());
            continue;
        }
        ASSERT_NE(drive, read->drives.end());
        EXPECT_EQ(drive->second, *c.read);
        // Written back as read.
        ASSERT_TRUE(save_tree_file_systems(dir.path(), *read));
        EXPECT_EQ(load_tree_file_systems(dir.path()), read);
    }
}

// A tree found on another file system than its record names asks for the install's drive by what
// the user can see on it: its label, else its serial, which a FAT or exFAT identity still gives
// where an older version noted no drive.
TEST(TreeFileSystems, ATreeOnAnotherFileSystemAsksForTheInstallsDriveByItsName) {
    const testing::TempDir dir = testing::TempDir::outside_system_temp();
    const std::string key = "builds/stable";
    const fs::path root = dir / key;
    fs::create_directories(root);
    const MountsSeen mounts = see_mounts(dir.path());
    struct Case {
        const char* label;
        std::string identity;
        std::optional<TreeDrive> drive;
        std::string asked;
    };
    const Case cases[] = {
        {"a drive with a label", "fsid:0000000000000001",
         TreeDrive{.label = "VORN STICK", .serial = "0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b", .mounted_at = ""},
         "the install's drive (label VORN STICK)"},
        {"an ext4 drive without one", "fsid:0000000000000001",
         TreeDrive{.label = "", .serial = "0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b", .mounted_at = ""},
         "the install's drive (UUID 0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b)"},
        {"a stick an older version noted", "volume:eb259c32", std::nullopt, "the install's drive (serial EB25-9C32)"},
        {"an ext4 drive an older version noted", "fsid:0000000000000001", std::nullopt, "the install's drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TreeFileSystems recorded{.identities = {{key, c.identity}}, .drives = {}};
        if (c.drive) recorded.drives.emplace(key, *c.drive);
        const auto refused = foreign_file_system(mounts, recorded, key, root);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->why, root.string() + " lies on a file system other than the install's");
        EXPECT_EQ(refused->mend,
                  "mount " + c.asked + " there again, or use Verify files on this profile to repair the install");
    }
}

// What an earlier launch wrote of a drive is shown as the user reads it: a label keeps no character
// that moves, hides or breaks the sentence around it (a right-to-left override would turn the rest of
// the refusal around), and a serial of zeros, which every drive formatted without one carries, names
// nothing.
TEST(TreeFileSystems, ADriveReadBackFromTheFileIsAskedForByWhatTheUserCanRead) {
    const testing::TempDir dir = testing::TempDir::outside_system_temp();
    const std::string key = "builds/stable";
    const fs::path root = dir / key;
    fs::create_directories(root);
    const MountsSeen mounts = see_mounts(dir.path());
    const std::string uuid = "0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b";
    struct Case {
        const char* label;
        std::string identity;
        json drive;
        std::string asked;
    };
    const Case cases[] = {
        {"a right-to-left override", "fsid:0000000000000001", {{"label", "Evil\u202Edrow"}},
         "the install's drive (label Evildrow)"},
        {"the other overrides and embeddings", "fsid:0000000000000001",
         {{"label", "\u202AV\u202BO\u202CR\u202DN"}}, "the install's drive (label VORN)"},
        {"isolates", "fsid:0000000000000001", {{"label", "\u2066VORN\u2067 \u2068STICK\u2069"}},
         "the install's drive (label VORN STICK)"},
        {"line and paragraph separators", "fsid:0000000000000001", {{"label", "VORN\u2028line2\u2029"}},
         "the install's drive (label VORNline2)"},
        {"controls, C1 among them", "fsid:0000000000000001", {{"label", "VO\u0085RN\u009B31m\x1b\n"}},
         "the install's drive (label VORN31m)"},
        {"invisible format characters", "fsid:0000000000000001", {{"label", "VO\u200BR\u00ADN\uFEFF"}},
         "the install's drive (label VORN)"},
        {"letters and spaces of any script", "fsid:0000000000000001", {{"label", "Spiele Ü 1 диск"}},
         "the install's drive (label Spiele Ü 1 диск)"},
        {"a label of nothing else than an override", "fsid:0000000000000001",
         {{"label", "\u202E"}, {"serial", uuid}}, "the install's drive (UUID " + uuid + ")"},
        {"a UUID of zeros", "fsid:0000000000000001", {{"serial", "00000000-0000-0000-0000-000000000000"}},
         "the install's drive"},
        {"a stick's serial of zeros", "volume:00000000", {{"serial", "0000-0000"}}, "the install's drive"},
        {"a stick of zeros an older version noted", "volume:00000000", nullptr, "the install's drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        json file = {{"trees", {{key, c.identity}}}};
        if (!c.drive.is_null()) file["drives"] = {{key, c.drive}};
        testing::write_file(dir / kTreeFileSystemsFile, file.dump());
        const auto recorded = load_tree_file_systems(dir.path());
        ASSERT_TRUE(recorded);
        const auto refused = foreign_file_system(mounts, *recorded, key, root);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->mend,
                  "mount " + c.asked + " there again, or use Verify files on this profile to repair the install");
    }
}

}  // namespace
}  // namespace vorn
