#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "fsutil/stored_json.h"
#include "support/process_limits.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::names_in;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

TEST(StoredJson, WritesPrettyIntoNewFoldersAndLeavesNoTemp) {
    testing::TempDir dir;
    auto target = dir / "a/b/data_location.json";
    ASSERT_TRUE(write_data_location(target, "/home/you/VornClient-data"));
    EXPECT_EQ(read_file(target), "{\n  \"path\": \"/home/you/VornClient-data\"\n}");
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"data_location.json"});

    Json generic = {{"b", 1}, {"a", Json::array()}};
    ASSERT_TRUE(write_json_atomic(target, generic));
    EXPECT_EQ(read_file(target), "{\n  \"a\": [],\n  \"b\": 1\n}");
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"data_location.json"});
}

TEST(StoredJson, FailuresKeepTheOldContentAndLeaveNoTemp) {
    testing::TempDir dir;
    auto target = dir / "settings.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"v", 1}}));

    // Unserialisable value: nothing is written at all.
    auto bad = write_json_atomic(target, Json{{"v", std::string("\xff")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Internal);
    EXPECT_EQ(read_file(target), "{\n  \"v\": 1\n}");

    // The disk fills up half-way through the temporary file.
    {
        testing::FileSizeLimit full(4);
        auto cut = write_json_atomic(target, Json{{"v", 2}});
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().kind, ErrorKind::Io);
    }
    EXPECT_EQ(read_file(target), "{\n  \"v\": 1\n}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    // The rename cannot put a file where a non-empty folder stands.
    write_file(dir / "taken.json" / "inside", "x");
    auto blocked = write_json_atomic(dir / "taken.json", Json{{"v", 3}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "taken.json"}));
}

TEST(StoredJson, ParentThatIsAFileIsAFileError) {
    testing::TempDir dir;
    std::ofstream(dir / "plain") << "x";
    auto result = write_json_atomic(dir / "plain/settings.json", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
}

// Writers that overlap on one file each finish their own write: none renames away, or empties,
// a temporary file that another is still filling.
TEST(StoredJson, OverlappingWritersOfOneFileAllSucceed) {
    constexpr int kWriters = 8;
    constexpr int kWritesEach = 25;
    testing::TempDir dir;
    const auto target = dir / "profile.json";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                if (!write_json_atomic(target, Json{{"writer", w}, {"pad", std::string(4096, 'x')}})) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    auto stored = parse_json(read_file(target));
    ASSERT_TRUE(stored) << read_file(target).size() << " bytes";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"profile.json"});
}

// A write killed before its rename leaves its temporary file; the next write of the same file
// removes it, and also what the older writer's fixed "<name>.tmp" left. Only plain files and links
// of exactly those names go, and a link goes without its target being touched.
TEST(StoredJson, TheNextWriteRemovesWhatKilledWritesLeft) {
    testing::TempDir dir;
    write_file(dir / "victim", "theirs");
    fs::permissions(dir / "victim", fs::perms(0600));
    struct Entry {
        const char* name;
        enum { File, Folder, Link } kind;
        bool stays;
    };
    const Entry entries[] = {
        {"news.json.tmp", Entry::File, false},
        {"news.json.tmp-0123456789ab", Entry::File, false},
        {"news.json.tmp-ffffffffffff", Entry::Link, false},
        {"news.json.tmp-aaaaaaaaaaaa", Entry::Folder, true},
        {"news.json.tmp-0123", Entry::File, true},
        {"news.json.tmp-0123456789AB", Entry::File, true},
        {"news.json.tmp-0123456789abc", Entry::File, true},
        {"news.json.part", Entry::File, true},
        {"other.json.tmp-0123456789ab", Entry::File, true},
    };
    std::vector<std::string> expected{"news.json", "victim"};
    for (const auto& e : entries) {
        const auto path = dir / e.name;
        if (e.kind == Entry::File) write_file(path, "left");
        if (e.kind == Entry::Folder) write_file(path / "inside", "left");
        if (e.kind == Entry::Link) fs::create_symlink(dir / "victim", path);
        if (e.stays) expected.push_back(e.name);
    }
    std::ranges::sort(expected);

    ASSERT_TRUE(write_json_atomic(dir / "news.json", Json{{"items", Json::array()}}));
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(dir / "victim"), "theirs");
    EXPECT_EQ(mode_of(dir / "victim"), 0600u);
}

// In a folder that others could write (a game folder, with its mod index), whatever they planted
// at a name the writer ever used is never written through: neither at the target nor at a
// temporary name.
TEST(StoredJson, PlantedLinksAreNeverFollowed) {
    for (const char* planted : {".vorn-launcher.json", ".vorn-launcher.json.tmp"}) {
        SCOPED_TRACE(planted);
        testing::TempDir dir;
        write_file(dir / "victim", "theirs");
        fs::permissions(dir / "victim", fs::perms(0600));
        fs::create_symlink(dir / "victim", dir / planted);

        ASSERT_TRUE(write_json_atomic(dir / ".vorn-launcher.json", Json::array()));
        EXPECT_EQ(read_file(dir / "victim"), "theirs");
        EXPECT_EQ(mode_of(dir / "victim"), 0600u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / ".vorn-launcher.json")));
        EXPECT_EQ(read_file(dir / ".vorn-launcher.json"), "[]");
    }
}

// Stored files are the user's alone whatever the umask, and whatever a folder's default list
// would give them: another user who could write installed.json could name their own program in it.
// A stricter umask than 022 keeps them from others' reading as well. Only a file whose bits must
// be others (a program) asks for its own, and the umask takes from those as well.
TEST(StoredJson, StoredFilesAreTheUsersAloneAndNoMoreReadableThanTheUmaskLets) {
    struct Case {
        mode_t umask;
        bool default_list;  // the folder lets another user write everything made in it
        std::optional<mode_t> exact;
        mode_t expected;
        mode_t folder;  // of the folders made on the way
    };
    const Case cases[] = {
        {022, false, std::nullopt, 0644, 0755},
        {002, false, std::nullopt, 0644, 0755},
        {000, false, std::nullopt, 0644, 0755},
        {027, false, std::nullopt, 0640, 0750},
        {077, false, std::nullopt, 0600, 0700},
        {022, true, std::nullopt, 0644, 0755},
        {000, true, std::nullopt, 0644, 0755},
        {077, true, std::nullopt, 0600, 0700},
        {077, false, 0755, 0700, 0700},
        {027, false, 0755, 0750, 0750},
        {022, false, 0700, 0700, 0755},
        {000, true, 0755, 0755, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("umask {:03o}, default list {}, exact {:o}", c.umask, c.default_list,
                                 c.exact.value_or(0)));
        testing::TempDir dir;
        if (c.default_list) {
            if (auto why = testing::let_another_user_write_all_made_in(dir.path())) {
                std::cout << "[  SKIPPED ] " << *why << "\n";
                continue;
            }
        }
        testing::Umask umask(c.umask);
        for (int write = 0; write < 2; ++write) {  // created, then replaced
            ASSERT_TRUE(write_file_atomic(dir / "file", "bytes", c.exact));
            EXPECT_EQ(mode_of(dir / "file"), c.expected);
            EXPECT_FALSE(testing::has_acl_entries(dir / "file"));
        }
        if (!c.exact) {
            // The folders made on the way are the user's alone too.
            ASSERT_TRUE(write_json_atomic(dir / "installed.json", Json::object()));
            ASSERT_TRUE(write_json_atomic(dir / "made/on/the/way.json", Json::object()));
            for (const fs::path& made : {dir / "installed.json", dir / "made/on/the/way.json"}) {
                EXPECT_EQ(mode_of(made), c.expected) << made;
                EXPECT_FALSE(testing::has_acl_entries(made)) << made;
            }
            for (const fs::path& made : {dir / "made", dir / "made/on/the"}) {
                EXPECT_EQ(mode_of(made), c.folder) << made;
                EXPECT_FALSE(testing::has_acl_entries(made)) << made;
            }
        }
    }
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
