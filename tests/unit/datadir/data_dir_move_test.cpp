#include "datadir/data_dir_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/data_paths.h"
#include "datadir/data_dir.h"
#include "fsutil/file_hash.h"
#include "fsutil/stored_json.h"
#include "installer/install_record.h"
#include "installer/tree_file_systems.h"
#include "support/process_limits.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;

class RecordingEvents final : public EventEmitter {
public:
    void emit(std::string_view event, const OrderedJson& payload) override {
        std::lock_guard guard(lock_);
        EXPECT_EQ(event, "datadir://progress");
        payloads_.push_back(payload);
    }
    std::vector<OrderedJson> payloads() const {
        std::lock_guard guard(lock_);
        return payloads_;
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& p : payloads()) out.push_back(p["phase"].get<std::string>());
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<OrderedJson> payloads_;
};

std::string installed_json(const fs::path& data, const std::string& outside) {
    Json build = {
        {"channel", "stable"}, {"version", "1.2.0"}, {"minecraft_version", "1.21.4"}, {"asset_index", "19"},
        {"dir", (data / "builds/stable").string()}, {"executable", "vornclient"},
        {"resources_dir", (data / "shared/versions/1.21.4/resources").string()},
        {"files", Json::array({{{"path", "vornclient"}, {"size", 5}, {"sha256", "ab"}, {"url", "https://x/y"}}})},
        {"installed_at", 1700000000}, {"mock", false},
        {"java", (data / "shared/runtime/bin/java").string()}, {"server_jar", outside},
    };
    return Json{{"channels", {{"stable", build}}}}.dump(2);
}

// `path` has exactly `mode`, the user's group and no access control entries beyond the mode.
void expect_users_alone(const fs::path& path, mode_t mode) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_gid, ::getegid()) << path;
    EXPECT_FALSE(testing::has_acl_entries(path)) << path;
}

// An old data folder outside the application folder, with every movable entry.
class DataDirMove : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path app = tmp / "app";
    fs::path old_dir = tmp / "old-data";
    fs::path new_dir = tmp / "new-data";
    fs::path pointer = app / kDataLocationFile;
    RecordingEvents events;

    void SetUp() override {
        fs::create_directories(app);
        write_file(old_dir / "builds/stable/vornclient", std::string(3000, 'c'));
        write_file(old_dir / "builds/stable/lib/natives.so", std::string(700, 'n'));
        fs::create_symlink("/etc/hostname", old_dir / "builds/stable/runtime-link");
        write_file(old_dir / "shared/assets/objects/ab/abcdef", std::string(300, 'a'));
        write_file(old_dir / "cache/news.json", "[]");
        fs::create_directory_symlink("../../elsewhere/saves", old_dir / "cache/saves");
        write_file(old_dir / "installed.json", installed_json(old_dir, (tmp / "elsewhere/server.jar").string()));
        ASSERT_TRUE(write_data_location(pointer, old_dir));
    }

    std::uint64_t movable_bytes() {
        return 3000 + 700 + 300 + 2 + fs::file_size(old_dir / "installed.json");
    }

    bool new_dir_has_movable_entry() { return !first_existing_entry(movable_entries, new_dir).empty(); }

    // Records the build's folder as an install does: a move carries the record to the new folder,
    // with the file systems of its trees.
    void record_build() {
        ASSERT_TRUE(record_install_trees(old_dir, {InstallTree{.root = old_dir / "builds/stable", .listed = {}}}, {},
                                         true));
    }

    // The names at the top of `folder`, sorted.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(DataDirMove, CopiesRebasesSwitchesAndCleansUp) {
    const std::uint64_t total = movable_bytes();
    const auto moved = copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->left_folder, std::nullopt) << "nothing of the old folder is left to tell of";

    EXPECT_EQ(read_file(new_dir / "builds/stable/vornclient"), std::string(3000, 'c'));
    EXPECT_EQ(read_file(new_dir / "shared/assets/objects/ab/abcdef"), std::string(300, 'a'));
    EXPECT_EQ(read_file(new_dir / "cache/news.json"), "[]");
    // The install makes no link in builds or shared: one there is not carried. A link the user made
    // elsewhere stays a link to the very same target text.
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "builds/stable/runtime-link")));
    EXPECT_EQ(fs::read_symlink(new_dir / "cache/saves"), "../../elsewhere/saves");

    auto index = installed_index_from_json(read_file(new_dir / "installed.json"));
    ASSERT_TRUE(index) << index.error();
    const auto& build = index->channels.at("stable");
    EXPECT_EQ(build.dir, (new_dir / "builds/stable").string());
    EXPECT_EQ(build.resources_dir, (new_dir / "shared/versions/1.21.4/resources").string());
    EXPECT_EQ(build.java, (new_dir / "shared/runtime/bin/java").string());
    EXPECT_EQ(build.server_jar, (tmp / "elsewhere/server.jar").string());
    EXPECT_EQ(build.executable, "vornclient");
    ASSERT_EQ(build.files.size(), 1U);
    EXPECT_EQ(build.files[0].url, "https://x/y");

    EXPECT_EQ(read_data_location(pointer), new_dir);
    EXPECT_FALSE(fs::exists(new_dir / kUnfinishedMoveMark)) << "the mark of an unfinished copy stays in the data folder";
    EXPECT_FALSE(fs::exists(old_dir)) << "the emptied old folder goes too";

    auto payloads = events.payloads();
    ASSERT_GE(payloads.size(), 3U);
    // The page gets the members in their declared order, not sorted.
    EXPECT_EQ(payloads.front().dump(), R"({"phase":"checking","done_bytes":0,"total_bytes":0,"error":null,"left_folder":null,"open_to_others":null,"left_changed":[]})");
    EXPECT_EQ(payloads[payloads.size() - 2].dump(),
              fmt::format(R"({{"phase":"switching","done_bytes":{0},"total_bytes":{0},"error":null,"left_folder":null,"open_to_others":null,"left_changed":[]}})", total));
    EXPECT_EQ(payloads.back().dump(),
              fmt::format(R"({{"phase":"cleaning","done_bytes":{0},"total_bytes":{0},"error":null,"left_folder":null,"open_to_others":null,"left_changed":[]}})", total));
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 2 < payloads.size(); ++i) {
        EXPECT_EQ(payloads[i]["phase"], "copying");
        EXPECT_GE(payloads[i]["done_bytes"].get<std::uint64_t>(), last);
        last = payloads[i]["done_bytes"].get<std::uint64_t>();
        EXPECT_LE(last, total);
    }
}

TEST_F(DataDirMove, TheApplicationFolderStaysAndOtherContentStays) {
    // The data folder lived in the application folder, as it does until the first move.
    fs::rename(old_dir, app / "data-root");
    const fs::path inside_app = app;
    for (const char* entry : {"builds", "shared", "cache", "installed.json"}) {
        fs::rename(app / "data-root" / entry, app / entry);
    }
    fs::remove(app / "data-root");
    write_file(app / "settings.json", "{}");

    ASSERT_TRUE(copy_data_dir(events, inside_app, new_dir, pointer, MoveSteps::system()));
    EXPECT_TRUE(fs::exists(app / "settings.json"));
    EXPECT_TRUE(fs::exists(pointer));
    EXPECT_TRUE(first_existing_entry(movable_entries, app).empty());
    EXPECT_TRUE(fs::exists(new_dir / "builds/stable/vornclient"));
}

// Whoever else could change the old folder could have put a program there, with an installed.json
// naming it and a kept manifest time far ahead that refuses every genuine update. Nothing of that
// kind moves; the game's asset objects do, each only when its bytes are what its name says.
TEST_F(DataDirMove, FromAFolderOthersMayChangeOnlyCheckedAssetObjectsMove) {
    const std::string hello_sha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
    write_file(old_dir / "shared/assets/objects/aa" / hello_sha1, "hello");
    write_file(old_dir / "shared/assets/objects/aa/aaf4c61ddcc5e8a2dabede0f3b482cd9aea94300", "planted");
    write_file(old_dir / "shared/assets/objects/bb" / hello_sha1, "hello");  // in another object's folder
    write_file(tmp / "elsewhere/hello", "hello");
    fs::create_directories(old_dir / "shared/assets/objects/cc");
    fs::create_symlink(tmp / "elsewhere/hello", old_dir / "shared/assets/objects/cc" / ("cc" + hello_sha1.substr(2)));
    write_file(old_dir / "shared/assets/indexes/19.json", "{}");
    write_file(old_dir / "shared/runtimes/java-runtime-delta/bin/java", "#!/bin/sh\n");
    write_file(old_dir / "shared/versions/1.21.4/client.jar", "jar");
    auto planted = Json::parse(read_file(old_dir / "installed.json"));
    planted["newest_generated_at"] = {{"stable", "9999-12-31T23:59:59Z"}};
    write_file(old_dir / "installed.json", planted.dump());
    fs::permissions(old_dir, fs::perms(0777));

    const auto moved = copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system());
    ASSERT_TRUE(moved);

    std::vector<std::string> carried;
    for (const auto& entry : fs::recursive_directory_iterator(new_dir)) {
        if (entry.is_symlink() || !entry.is_directory()) carried.push_back(fs::relative(entry.path(), new_dir).string());
    }
    EXPECT_EQ(carried, std::vector<std::string>{"shared/assets/objects/aa/" + hello_sha1});
    EXPECT_EQ(read_file(new_dir / "shared/assets/objects/aa" / hello_sha1), "hello");
    EXPECT_EQ(read_data_location(pointer), new_dir);
    // Whoever else may change it could have swapped any of it for a link to the user's own files.
    for (const char* entry :
         {"builds/stable/vornclient", "shared/assets/objects/ab/abcdef", "cache", "installed.json"}) {
        EXPECT_TRUE(fs::exists(old_dir / entry)) << entry << ": a folder others may change is left as it is";
    }
    EXPECT_EQ(moved->left_folder, old_dir) << "the user is told where the old content still lies";
    EXPECT_EQ(moved->open_to_others, old_dir) << "and that others can change the folder itself";
    EXPECT_EQ(events.phases().back(), "cleaning");
}

// The old folder is judged whole, not only at its top: a folder deep inside that another account
// may write lets them put a program, a link or a far-ahead floor there as surely as the top would.
// Only checked asset objects move then, and nothing is removed from the old folder.
TEST_F(DataDirMove, AFolderInsideOthersMayChangeMakesTheWholeOldFolderOneOthersMayChange) {
    const std::string hello_sha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
    write_file(old_dir / "shared/assets/objects/aa" / hello_sha1, "hello");
    fs::remove(old_dir / "builds/stable/runtime-link");
    struct Case {
        const char* label;
        fs::path opened;  // under the old folder, made 0777 (0666 for a file)
    };
    const Case cases[] = {
        {"a folder in the build", "builds/stable/lib"},
        {"a file in the build", "builds/stable/lib/natives.so"},
        {"installed.json", "installed.json"},
        {"a folder deep in shared", "shared/assets/objects/ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        const fs::path from = case_dir / "old-data";
        const fs::path into = case_dir / "new-data";
        fs::copy(old_dir, from, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_file(from / "installed.json", installed_json(from, ""));
        fs::permissions(from, fs::perms(0755));
        const bool folder = fs::is_directory(from / c.opened);
        fs::permissions(from / c.opened, fs::perms(folder ? 0777 : 0666));

        ::testing::internal::CaptureStderr();
        const auto moved = copy_data_dir(events, from, into, case_dir / "app" / kDataLocationFile, MoveSteps::system());
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(moved) << app_error_message(moved.error());
        std::vector<std::string> carried;
        for (const auto& entry : fs::recursive_directory_iterator(into)) {
            if (entry.is_symlink() || !entry.is_directory()) {
                carried.push_back(fs::relative(entry.path(), into).string());
            }
        }
        EXPECT_EQ(carried, std::vector<std::string>{"shared/assets/objects/aa/" + hello_sha1});
        for (const char* entry : {"builds/stable/vornclient", "shared/assets/objects/ab/abcdef", "cache/news.json",
                                  "installed.json"}) {
            EXPECT_TRUE(fs::exists(from / entry)) << entry << ": nothing is removed from a folder others may change";
        }
        EXPECT_NE(log.find("other users can change " + (from / c.opened).string()), std::string::npos) << log;
        // The user, who finds the old folder itself private, is told which entry made the difference.
        EXPECT_EQ(moved->left_folder, from);
        EXPECT_EQ(moved->open_to_others, from / c.opened);
    }
}

// The install makes no link in builds or shared, so a link there is nobody's the launcher knows:
// it is not carried, wherever it leads, and the move goes on without it.
TEST_F(DataDirMove, NoLinkIsCarriedOutOfBuildsOrShared) {
    write_file(tmp / "elsewhere/evil.so", "evil");
    fs::create_symlink(tmp / "elsewhere/evil.so", old_dir / "builds/stable/lib/libplanted.so");
    fs::create_directory_symlink(tmp / "elsewhere", old_dir / "shared/servers");
    fs::create_symlink("natives.so", old_dir / "builds/stable/lib/inside.so");

    ASSERT_TRUE(copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system()));
    for (const char* link : {"builds/stable/lib/libplanted.so", "builds/stable/lib/inside.so", "shared/servers",
                             "builds/stable/runtime-link"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / link))) << link;
    }
    EXPECT_EQ(read_file(new_dir / "builds/stable/lib/natives.so"), std::string(700, 'n'));
    EXPECT_EQ(fs::read_symlink(new_dir / "cache/saves"), "../../elsewhere/saves");
    EXPECT_EQ(read_file(tmp / "elsewhere/evil.so"), "evil") << "what a link led to is not removed";
}

// A carried object cannot keep the bits its owner planted it with: in the new folder nobody else
// may write it, and none of them is run.
TEST_F(DataDirMove, CarriedAssetObjectsArePlainFilesOfTheUsersAlone) {
    const std::string contents[] = {"hello", "echo planted", "texture"};
    const mode_t planted[] = {0666, 04777, 0777};
    std::vector<fs::path> carried;
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        const std::string sha1 = hash_bytes_hex(contents[i], HashKind::Sha1);
        const fs::path object = fs::path(sha1.substr(0, 2)) / sha1;
        write_file(old_dir / "shared/assets/objects" / object, contents[i]);
        fs::permissions(old_dir / "shared/assets/objects" / object, fs::perms(planted[i]));
        carried.push_back(new_dir / "shared/assets/objects" / object);
    }
    fs::permissions(old_dir, fs::perms(0777));
    const testing::Umask usual(022);  // what a stricter one takes away is the modes test's to judge

    const auto moved = copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system());
    ASSERT_TRUE(moved);
    for (std::size_t i = 0; i < carried.size(); ++i) {
        SCOPED_TRACE(fmt::format("planted {:o}", planted[i]));
        EXPECT_EQ(read_file(carried[i]), contents[i]);
        expect_users_alone(carried[i], 0644);
    }
}

// The move makes the new data folder and everything in it the user's alone, whatever the folder it
// goes into would pass on: a setgid folder its group, a default list another user's write access.
// Otherwise the launcher would refuse its own new data folder after the restart. No more is open
// than the user's umask lets be. The programs, the build's and the Java runtime's, stay programs, or
// the moved builds would not start.
TEST_F(DataDirMove, TheNewDataFolderAndAllItHoldsAreTheUsersAloneWhereverItIsMade) {
    const fs::path java = "shared/runtimes/java-runtime-delta/linux/java-runtime-delta/bin/java";
    write_file(old_dir / java, "#!/bin/sh\n");
    fs::permissions(old_dir / java, fs::perms(0755));
    fs::permissions(old_dir / "builds/stable/vornclient", fs::perms(0755));
    fs::permissions(old_dir / "builds/stable/lib/natives.so", fs::perms(0640));
    struct Umask {
        mode_t mask;
        mode_t folder;  // and program
        mode_t file;
    };
    const Umask umasks[] = {{022, 0755, 0644}, {002, 0755, 0644}, {027, 0750, 0640}, {077, 0700, 0600}};
    for (const auto& u : umasks) {
        for (const auto& c : testing::places_that_pass_on()) {
            SCOPED_TRACE(fmt::format("{}, umask {:03o}", c.label, u.mask));
            TempDir case_dir;
            const fs::path parent = fs::canonical(case_dir.path()) / "parent";
            fs::create_directories(parent);
            if (auto why = c.prepare(parent)) {
                std::cout << "[  SKIPPED ] " << c.label << ": " << *why << "\n";
                continue;
            }
            const fs::path into = parent / "new-data";
            const fs::path case_pointer = case_dir / "app" / kDataLocationFile;
            const fs::path from = case_dir / "old-data";
            fs::copy(old_dir, from, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            write_file(from / "installed.json", installed_json(from, (tmp / "elsewhere/server.jar").string()));
            // Only the move runs under it: what the test itself makes stays the user's alone.
            const testing::Umask umask(u.mask);

            ASSERT_TRUE(copy_data_dir(events, from, into, case_pointer, MoveSteps::system()));
            ASSERT_TRUE(fs::exists(into / "builds/stable/lib/natives.so"));
            ASSERT_TRUE(fs::exists(into / java));
            expect_users_alone(into, u.folder);
            for (const auto& entry : fs::recursive_directory_iterator(into)) {
                if (entry.is_symlink()) continue;
                const bool program = entry.path() == into / "builds/stable/vornclient" || entry.path() == into / java;
                expect_users_alone(entry.path(), entry.is_directory() || program ? u.folder : u.file);
            }
        }
    }
}

// Another user who can change the old folder may swap it, or a folder in it, for a link to one of
// the user's own folders, before the move begins or while it copies. Nothing of that folder is
// removed: the clean-up leaves a folder others may change as it is, and removes from one only its
// user may change only what lies in the folder it judged. The log says why something stayed.
TEST_F(DataDirMove, ACleanUpRemovesNothingThroughALinkSwappedIn) {
    const std::string hello_sha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
    write_file(old_dir / "shared/assets/objects/aa" / hello_sha1, "hello");
    // The cache's news is the last thing copied from a folder only its user may change.
    fs::remove(old_dir / "cache/saves");
    const fs::path victim = tmp / "Work";
    const std::vector<std::pair<std::string, std::string>> victims_files = {
        {"builds/release/app-1.0.tar", "app"},
        {"shared/thesis.odt", "thesis"},
        {"cache/notes.txt", "notes"},
        {"installed.json", installed_json(victim, "")},
    };
    constexpr const char* kLeftShared = "it is left as it is";
    constexpr const char* kNoLongerJudged = "nothing was removed from it";
    enum class Swapped { OldFolder, Builds, DeepInShared };
    struct Case {
        const char* label;
        bool others_may_change;  // else only its own user
        Swapped swapped;
        bool before_the_move;    // else once the last file is copied
        const char* logged;      // the one of the two reasons the log gives, or none
    };
    const Case cases[] = {
        {"the old folder, which others may change", true, Swapped::OldFolder, false, kLeftShared},
        {"its builds folder", true, Swapped::Builds, false, kLeftShared},
        {"a folder deep in its shared folder", true, Swapped::DeepInShared, false, kLeftShared},
        {"the old folder, before the move began", true, Swapped::OldFolder, true, kLeftShared},
        {"the old folder, though only its user may change it", false, Swapped::OldFolder, false, kNoLongerJudged},
        {"the builds folder, though only its user may change it", false, Swapped::Builds, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        // A folder others may change lies in one everyone may write: another user can swap it
        // whole.
        const fs::path from = case_dir / "pub/old-data";
        const fs::path into = case_dir / "new-data";
        fs::create_directories(from.parent_path());
        fs::copy(old_dir, from, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_file(from / "installed.json", installed_json(from, ""));
        fs::permissions(from, fs::perms(c.others_may_change ? 0777 : 0755));
        fs::permissions(from.parent_path(), fs::perms(c.others_may_change ? 0777 : 0755));
        fs::remove_all(victim);
        for (const auto& [name, text] : victims_files) write_file(victim / name, text);

        auto swap = [&] {
            const fs::path swapped = c.swapped == Swapped::OldFolder ? from
                                     : c.swapped == Swapped::Builds  ? from / "builds"
                                                                     : from / "shared/assets/objects";
            fs::rename(swapped, case_dir / "swapped-out");
            fs::create_directory_symlink(victim, swapped);
        };
        // From a folder others may change the one asset object is the last file copied; otherwise
        // the cache's news.
        const std::string last_copied = c.others_may_change ? hello_sha1 : "news.json";
        MoveSteps steps = MoveSteps::system();
        steps.copy_file = [&, copy = steps.copy_file](const fs::path& source, const fs::path& to, mode_t mode) {
            auto copied = copy(source, to, mode);
            if (!c.before_the_move && to.filename() == last_copied) swap();
            return copied;
        };
        if (c.before_the_move) swap();

        ::testing::internal::CaptureStderr();
        const auto moved = copy_data_dir(events, from, into, case_dir / "app" / kDataLocationFile, steps);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(moved) << app_error_message(moved.error());
        for (const auto& [name, text] : victims_files) EXPECT_EQ(read_file(victim / name), text) << name;
        for (const char* reason : {kLeftShared, kNoLongerJudged}) {
            const bool expected = c.logged != nullptr && std::string_view(c.logged) == reason;
            EXPECT_EQ(log.find(reason) != std::string::npos, expected) << reason << " in:\n" << log;
        }
    }
}

// The record of the install files is what lets a launch refuse a tree changed while someone else
// could write it. A tree that still matches it moves with it, recorded anew as its copy is (new
// files, new inodes), and the old folder goes; one that no longer matches stays where it is, no
// build in the new installed.json runs from it, and the user is told. A tree with no record moves
// without one.
TEST_F(DataDirMove, AnInstallTreeMovesWithItsRecordOnlyWhileItMatchesIt) {
    const fs::path build = "builds/stable";
    const fs::path runtime = "shared/runtime";
    struct Case {
        const char* label;
        std::function<void(const fs::path& old)> after_record;  // what happened since the record
        std::vector<fs::path> left;                              // the trees left behind
        bool build_installed;  // the new installed.json still names the build
        bool during_copy = false;  // the change comes while the move copies the build
    };
    const Case cases[] = {
        {"both trees as recorded", [](const fs::path&) {}, {}, true},
        {"a build file changed", [&](const fs::path& old) { write_file(old / build / "lib/natives.so", "edited"); },
         {build}, false},
        {"a file added to the build", [&](const fs::path& old) { write_file(old / build / "lib/extra.so", "x"); },
         {build}, false},
        {"a build file gone", [&](const fs::path& old) { fs::remove(old / build / "lib/natives.so"); }, {build},
         false},
        {"a file of the build's Java runtime changed",
         [&](const fs::path& old) { write_file(old / runtime / "bin/java", "edited"); }, {runtime}, false},
        {"a build file changed while the move copied the build",
         [&](const fs::path& old) { write_file(old / build / "lib/natives.so", "edited"); }, {build}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        const fs::path from = case_dir / "old-data";
        const fs::path into = case_dir / "new-data";
        fs::copy(old_dir, from, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_file(from / runtime / "bin/java", "#!/bin/sh\n");
        write_file(from / "installed.json", installed_json(from, (tmp / "elsewhere/server.jar").string()));
        ASSERT_TRUE(record_install_trees(
            from, {InstallTree{.root = from / build, .listed = {}}, InstallTree{.root = from / runtime, .listed = {}}},
            {}, true));
        // Not recorded, as a tree installed before the record was kept.
        write_file(from / "shared/runtimes/java-runtime-gamma/bin/java", "#!/bin/sh\n");
        if (!c.during_copy) c.after_record(from);
        MoveSteps steps = MoveSteps::system();
        bool changed = false;
        steps.copy_file = [&, copy = steps.copy_file](const fs::path& source, const fs::path& to, mode_t mode) {
            auto copied = copy(source, to, mode);
            if (c.during_copy && !changed && source.parent_path() == from / build) {
                changed = true;
                c.after_record(from);
            }
            return copied;
        };

        ::testing::internal::CaptureStderr();
        const auto moved = copy_data_dir(events, from, into, case_dir / "app" / kDataLocationFile, steps);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(moved) << app_error_message(moved.error());

        std::vector<fs::path> left;
        for (const auto& tree : {build, runtime}) {
            const bool stays = std::ranges::find(c.left, tree) != c.left.end();
            if (stays) left.push_back(from / tree);
            EXPECT_EQ(fs::exists(into / tree), !stays) << tree;
            EXPECT_EQ(fs::exists(from / tree), stays) << tree;
            EXPECT_EQ(recorded_tree_matches(into, tree.string()), !stays) << tree << " recorded in the new folder";
            if (stays) {
                EXPECT_NE(log.find((from / tree).string()), std::string::npos) << log;
            }
        }
        EXPECT_EQ(moved->left_changed, left);
        EXPECT_EQ(moved->left_folder, left.empty() ? std::nullopt : std::optional(from));
        EXPECT_EQ(moved->open_to_others, std::nullopt);
        EXPECT_TRUE(fs::exists(into / "shared/runtimes/java-runtime-gamma/bin/java"));
        EXPECT_EQ(recorded_tree_keys(into).value_or(std::vector<std::string>{}).size(), 2 - c.left.size())
            << "the tree without a record moves without one";
        auto index = installed_index_from_json(read_file(into / "installed.json"));
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(index->channels.contains("stable"), c.build_installed);
        // Nothing of the launcher's stays but the trees left behind: an ordinary move removes the
        // old folder.
        EXPECT_EQ(fs::exists(from), !left.empty());
        for (const char* entry : {"installed.json", "installed-files.json", "cache", "shared/assets"}) {
            EXPECT_FALSE(fs::exists(from / entry)) << entry;
        }
    }
}

TEST_F(DataDirMove, OnlyAnInstalledIndexIsRewrittenAndRemoved) {
    for (const char* entry : {"builds", "shared", "cache"}) fs::remove_all(old_dir / entry);
    write_file(old_dir / "keep.txt", "not ours");

    ASSERT_TRUE(copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system()));
    EXPECT_EQ(first_existing_entry(movable_entries, new_dir), std::vector<std::string>{"installed.json"});
    auto index = installed_index_from_json(read_file(new_dir / "installed.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->channels.at("stable").dir, (new_dir / "builds/stable").string());
    EXPECT_FALSE(fs::exists(old_dir / "installed.json"));
    EXPECT_TRUE(fs::exists(old_dir / "keep.txt")) << "a folder with other content stays";
}

TEST_F(DataDirMove, AFailedCopyRemovesWhatItMadeAndLeavesTheOldFolderInCharge) {
    int copied = 0;
    MoveSteps steps = MoveSteps::system();
    auto copy = steps.copy_file;
    steps.copy_file = [&](const fs::path& from, const fs::path& to, mode_t mode) {
        if (++copied == 3) return std::make_error_code(std::errc::io_error);
        return copy(from, to, mode);
    };

    auto moved = copy_data_dir(events, old_dir, new_dir, pointer, steps);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::Io);
    EXPECT_TRUE(fs::is_directory(new_dir)) << "the folder the user picked stays";
    EXPECT_FALSE(new_dir_has_movable_entry());
    EXPECT_EQ(read_data_location(pointer), old_dir);
    EXPECT_EQ(folder_size(old_dir), movable_bytes());
    EXPECT_EQ(read_file(old_dir / "builds/stable/vornclient"), std::string(3000, 'c'));
    for (const auto& phase : events.phases()) EXPECT_TRUE(phase == "checking" || phase == "copying") << phase;

    // Nothing is left in the way of another attempt.
    ASSERT_TRUE(copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system()));
    EXPECT_EQ(read_data_location(pointer), new_dir);
}

// What the user had in the new folder, or put there while the move copied, is theirs: a name it
// holds ends the move, and the undo removes only what the move made. A link that leads nowhere
// holds its name as well as a file does.
TEST_F(DataDirMove, AnEntryTheMoveDidNotMakeStopsItAndOutlivesItsUndo) {
    struct Case {
        const char* label;
        const char* entry;
        bool during_copy;  // put there as the first file is copied, else before the move
        bool as_link;      // a link that leads nowhere, else a file of the user's
    };
    const Case cases[] = {
        {"a link that leads nowhere, there before", "cache", false, true},
        {"a file of the user's, there before", "installed.json", false, false},
        {"a file put there while the move copies", "installed.json", true, false},
        {"a link put there while the move copies", "cache", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(new_dir);
        fs::create_directories(new_dir);
        const fs::path users = new_dir / c.entry;
        const auto put_users_entry = [&] {
            if (c.as_link) {
                fs::create_directory_symlink("/nonexistent/" + std::string(c.entry), users);
            } else {
                write_file(users, "mine");
            }
        };
        if (!c.during_copy) put_users_entry();
        MoveSteps steps = MoveSteps::system();
        auto copy = steps.copy_file;
        int copies = 0;
        steps.copy_file = [&](const fs::path& from, const fs::path& to, mode_t mode) {
            if (++copies == 1 && c.during_copy) put_users_entry();
            return copy(from, to, mode);
        };

        auto moved = copy_data_dir(events, old_dir, new_dir, pointer, steps);
        ASSERT_FALSE(moved);
        EXPECT_EQ(app_error_message(moved.error()),
                  "That folder already contains \"" + std::string(c.entry) + "\" - pick an empty folder");
        if (c.as_link) {
            EXPECT_EQ(fs::read_symlink(users), "/nonexistent/" + std::string(c.entry));
        } else {
            EXPECT_EQ(read_file(users), "mine");
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(new_dir)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.entry}) << "only the user's entry stays";
        EXPECT_EQ(read_data_location(pointer), old_dir);
        EXPECT_EQ(folder_size(old_dir), movable_bytes());
    }
}

// A quit while the move copies (the launcher's end asks the move's stop) ends the copy as a failed
// copy ends: what the move made goes, its mark last, and the old folder stays in charge. The stop is
// heeded between two files and, through the copy step of the system, between the chunks of one.
TEST_F(DataDirMove, AStopWhileCopyingUndoesTheCopyAndLeavesTheOldFolderInCharge) {
    struct Case {
        const char* label;
        bool inside_a_file;  // asked as the second file's copy begins, else once it is copied
    };
    const Case cases[] = {{"between two files", false}, {"inside one file's copy", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::stop_source stop;
        MoveSteps steps = MoveSteps::system(stop.get_token());
        auto copy = steps.copy_file;
        int copies = 0;
        bool marked_while_copying = false;
        std::error_code second;
        steps.copy_file = [&](const fs::path& file, const fs::path& to, mode_t mode) {
            marked_while_copying = fs::exists(new_dir / kUnfinishedMoveMark);
            if (++copies == 2 && c.inside_a_file) stop.request_stop();
            auto copied = copy(file, to, mode);
            if (copies == 2) {
                second = copied;
                stop.request_stop();
            }
            return copied;
        };
        RecordingEvents case_events;

        auto moved = copy_data_dir(case_events, old_dir, new_dir, pointer, steps);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(copies, 2) << "no file is copied after the stop";
        EXPECT_EQ(second == std::errc::operation_canceled, c.inside_a_file) << second.message();
        EXPECT_TRUE(marked_while_copying) << "a kill while copying would leave a copy that does not say what it is";
        EXPECT_TRUE(fs::is_directory(new_dir)) << "the folder the user picked stays";
        EXPECT_TRUE(fs::is_empty(new_dir)) << "the move left something in the new folder";
        EXPECT_EQ(read_data_location(pointer), old_dir);
        EXPECT_EQ(folder_size(old_dir), movable_bytes());
        for (const auto& phase : case_events.phases()) EXPECT_TRUE(phase == "checking" || phase == "copying") << phase;
    }
}

// A quit asked as the last file is copied is heeded once installed.json and the install record are
// written into the new folder, before the switch: the undo takes them with the copy, and so the file
// systems of the record's trees, written with it. The folder the user picked holds nothing of the
// launcher's, and the old one, its record whole, stays in charge.
TEST_F(DataDirMove, AStopHeededAfterTheRecordIsCarriedUndoesAllTheMoveWrote) {
    record_build();
    const auto record_before = read_file(old_dir / kInstallRecordFile);
    std::stop_source stop;
    MoveSteps steps = MoveSteps::system(stop.get_token());
    steps.copy_file = [&, copy = steps.copy_file](const fs::path& from, const fs::path& to, mode_t mode) {
        auto copied = copy(from, to, mode);
        if (from == old_dir / "cache/news.json") stop.request_stop();  // the copy's last file
        return copied;
    };

    auto moved = copy_data_dir(events, old_dir, new_dir, pointer, steps);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::Cancelled);
    EXPECT_TRUE(stop.stop_requested()) << "the copy never reached its last file";
    EXPECT_TRUE(fs::is_directory(new_dir)) << "the folder the user picked stays";
    EXPECT_EQ(names_in(new_dir), std::vector<std::string>{}) << "the move left these in the new folder";
    EXPECT_EQ(read_data_location(pointer), old_dir);
    EXPECT_EQ(read_file(old_dir / kInstallRecordFile), record_before);
    EXPECT_TRUE(fs::exists(old_dir / kTreeFileSystemsFile));
    EXPECT_TRUE(recorded_tree_matches(old_dir, "builds/stable"));
}

// Once the copy is whole and the pointer is being switched, a quit lets the move finish: the
// pointer names the new folder, the old one is cleaned, and no mark stays in the data folder.
TEST_F(DataDirMove, AStopAfterTheCopyLetsTheMoveFinish) {
    std::stop_source stop;
    class StopAtSwitch final : public EventEmitter {
    public:
        explicit StopAtSwitch(std::stop_source& stop) : stop_(stop) {}
        void emit(std::string_view, const OrderedJson& payload) override {
            if (payload["phase"] == "switching") stop_.request_stop();
        }

    private:
        std::stop_source& stop_;
    } stop_at_switch(stop);

    const auto moved = copy_data_dir(stop_at_switch, old_dir, new_dir, pointer, MoveSteps::system(stop.get_token()));
    ASSERT_TRUE(moved) << app_error_message(moved.error());
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_EQ(read_data_location(pointer), new_dir);
    EXPECT_EQ(read_file(new_dir / "builds/stable/vornclient"), std::string(3000, 'c'));
    EXPECT_FALSE(fs::exists(new_dir / kUnfinishedMoveMark));
    EXPECT_FALSE(fs::exists(old_dir));
}

// A switch that fails keeps the complete copy while the pointer names the old folder: its mark
// stays with it, so that picking the folder again says what it holds. The mark's text, and the
// refusal of the folder when it is picked again, name everything the move put there, the record
// carried with the build and the file systems of its trees too.
TEST_F(DataDirMove, AFailedSwitchKeepsTheCopyWithItsMark) {
    record_build();
    write_file(tmp / "not-a-folder", "x");
    auto moved = copy_data_dir(events, old_dir, new_dir, tmp / "not-a-folder" / kDataLocationFile, MoveSteps::system());
    ASSERT_FALSE(moved);
    EXPECT_TRUE(fs::exists(new_dir / kUnfinishedMoveMark));
    EXPECT_TRUE(fs::exists(new_dir / "builds/stable/vornclient"));
    EXPECT_EQ(read_data_location(pointer), old_dir);

    const std::string mark = read_file(new_dir / kUnfinishedMoveMark);
    const auto refused = check_names_free_for_move(new_dir);
    ASSERT_FALSE(refused);
    const std::string refusal = app_error_message(refused.error());
    const auto left = names_in(new_dir);
    ASSERT_NE(std::ranges::find(left, kTreeFileSystemsFile), left.end()) << "the record was not carried";
    for (const std::string& name : left) {
        const std::string quoted = "\"" + name + "\"";
        EXPECT_NE(refusal.find(quoted), std::string::npos) << refusal;
        if (name != kUnfinishedMoveMark) {
            EXPECT_NE(mark.find(quoted), std::string::npos) << mark;
        }
    }
}

TEST_F(DataDirMove, AnUnreadableIndexFailsTheMoveLikeACopy) {
    write_file(old_dir / "installed.json", "{\"channels\": {\"stable\": {\"channel\": 5}}}");
    auto moved = copy_data_dir(events, old_dir, new_dir, pointer, MoveSteps::system());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::Internal);
    EXPECT_TRUE(app_error_message(moved.error()).starts_with("malformed data: ")) << app_error_message(moved.error());
    EXPECT_FALSE(new_dir_has_movable_entry());
    EXPECT_EQ(read_data_location(pointer), old_dir);
}

TEST_F(DataDirMove, TooLittleFreeSpaceStopsBeforeCopying) {
    for (const char* entry : {"builds", "shared", "cache", "installed.json"}) fs::remove_all(old_dir / entry);
    struct Case {
        const char* label;
        std::uint64_t data;
        std::uint64_t free;
        const char* message;  // none: the move goes ahead
    };
    const Case cases[] = {
        {"10 MiB against 50 MiB free", 10 * kMiB, 50 * kMiB, "Not enough free space: need 10 MB, 50 MB available"},
        {"need rounds up, available down", 10 * kMiB + 1, 74 * kMiB, "Not enough free space: need 11 MB, 74 MB available"},
        {"the margin exactly", 10 * kMiB, 74 * kMiB, nullptr},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        const fs::path from = case_dir / "from";
        const fs::path to = case_dir / "to";
        write_file(from / "builds/big.bin", "");
        fs::resize_file(from / "builds/big.bin", c.data);
        MoveSteps steps = MoveSteps::system();
        steps.free_space = [&](const fs::path&) { return std::optional<std::uint64_t>(c.free); };

        auto moved = copy_data_dir(events, from, to, case_dir / "app/data_location.json", steps);
        if (c.message == nullptr) {
            EXPECT_TRUE(moved) << c.label;
            continue;
        }
        ASSERT_FALSE(moved) << c.label;
        EXPECT_EQ(moved.error().kind, ErrorKind::Invalid) << c.label;
        EXPECT_EQ(app_error_message(moved.error()), c.message) << c.label;
        EXPECT_FALSE(fs::exists(to / "builds")) << c.label;
    }
}

TEST(RebaseInstalledIndex, MovesOnlyPathsInsideTheOldFolder) {
    InstalledBuild build;
    build.dir = "/data/builds/stable";
    build.resources_dir = "/data2/resources";  // shares a prefix of text, not of parts
    build.java = std::nullopt;
    build.server_jar = "/data";
    InstalledIndex index;
    index.channels["stable"] = build;

    auto moved = rebase_installed_index(index, "/data/", "/mnt/new").channels.at("stable");
    EXPECT_EQ(moved.dir, "/mnt/new/builds/stable");
    EXPECT_EQ(moved.resources_dir, "/data2/resources");
    EXPECT_EQ(moved.java, std::nullopt);
    EXPECT_EQ(moved.server_jar, "/mnt/new");
}

}  // namespace
}  // namespace vorn
