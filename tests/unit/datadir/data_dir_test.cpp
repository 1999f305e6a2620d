#include "datadir/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

// A launcher whose data folder has been moved out of the application folder once already.
class DataDirFolders : public ::testing::Test {
protected:
    TempDir tmp = TempDir::outside_system_temp();
    DataPaths paths = make_data_paths(tmp / "app", tmp / "data", tmp / "user");

    void SetUp() override { ASSERT_TRUE(create_data_folders(paths)); }
};

TEST_F(DataDirFolders, ValidationRefusesWithTheFirstFailingCheck) {
    write_file(tmp / "a-file", "x");
    write_file(tmp / "has-cache/cache/news.json", "{}");
    write_file(tmp / "has-shared-and-cache/cache/news.json", "{}");
    fs::create_directories(tmp / "has-shared-and-cache/shared");
    fs::create_symlink(tmp / "data", tmp / "data-link");
    // A folder where another local user could replace the game's programs after a move.
    fs::create_directories(tmp / "world-writable/sub");
    fs::permissions(tmp / "world-writable", fs::perms(0777));
    // The kernel takes a ".." after a link from where the link leads.
    fs::create_directory_symlink(tmp / "world-writable/sub", tmp / "hop");
    // Emptied at restart and writable by everyone, whatever name leads there.
    fs::create_symlink("/dev/shm/vorn-data", tmp / "shm-link");
    fs::create_directory_symlink("/run/lock", tmp / "lock-link");
    const std::string system_folder = "System folders are not writable - pick another folder";
    // The system clears these: a user's own folder there loses the builds at the next restart.
    TempDir in_tmp("/tmp");
    TempDir in_var_tmp("/var/tmp");
    fs::create_directory_symlink(in_tmp.path(), tmp / "link-into-tmp");
    const std::string emptied_at_restart = "The system empties /tmp when the computer restarts - pick another folder";
    const std::string cleared_monthly =
        "The system removes files left unused in /var/tmp for a month - pick another folder";
    // There the other user could make the entries first.
    fs::create_directories(tmp / "sticky");
    fs::permissions(tmp / "sticky", fs::perms(01777));
    // A link of the user's that leads nowhere still holds its name.
    fs::create_directories(tmp / "dangling-cache");
    fs::create_directory_symlink("/nonexistent/cache", tmp / "dangling-cache/cache");
    // A move writes this file with the record it carries, and its undo removes it as its own.
    write_file(tmp / "has-file-systems/installed-file-systems.json", R"({"trees":{}})");
    write_file(tmp / "has-cache-and-file-systems/cache/news.json", "{}");
    write_file(tmp / "has-cache-and-file-systems/installed-file-systems.json", R"({"trees":{}})");
    // Another account's half copy: whatever it holds, the way out is another folder.
    write_file(tmp / "theirs-half-copy" / kUnfinishedMoveMark, "unfinished");
    write_file(tmp / "theirs-half-copy/builds/stable/vornclient", "x");
    fs::permissions(tmp / "theirs-half-copy", fs::perms(0777));

    const std::string data = (tmp / "data").string();
    struct Case {
        const char* label;
        std::string typed;
        std::string message;
    };
    const Case cases[] = {
        {"blank", "  \t ", "Enter a folder path"},
        {"relative", "Games/Data", "Enter a full path, e.g. /home/you/VornClient-data"},
        {"an existing file", (tmp / "a-file").string(), "That path is a file, not a folder"},
        {"a system folder", "/usr/VornData", system_folder},
        {"the root", "/", system_folder},
        {"shared memory", "/dev/shm/vorn-data", system_folder},
        {"shared memory through a link", (tmp / "shm-link").string(), system_folder},
        {"the lock folder", "/run/lock/vorn-data", system_folder},
        {"the lock folder through a link", (tmp / "lock-link/vorn-data").string(), system_folder},
        {"the data folder with a trailing slash", data + "/", "That is already the data folder"},
        {"the data folder spelled with a dot step", data + "/./", "That is already the data folder"},
        {"inside the data folder", data + "/Sub", "The new folder can't be inside the current data folder"},
        {"inside it through a link", (tmp / "data-link/builds/x").string(),
         "The new folder can't be inside the current data folder"},
        {"inside it through a parent step", (tmp / "elsewhere/../data/sub").string(),
         "The new folder can't be inside the current data folder"},
        {"containing the data folder", tmp.path().string(), "The new folder can't contain the current data folder"},
        {"holding a movable entry", (tmp / "has-cache").string(),
         "That folder already contains \"cache\" - pick an empty folder"},
        {"the first movable entry in order is named", (tmp / "has-shared-and-cache").string(),
         "That folder already contains \"shared\" - pick an empty folder"},
        {"a link at a movable name that leads nowhere", (tmp / "dangling-cache").string(),
         "That folder already contains \"cache\" - pick an empty folder"},
        {"holding the file systems of a record's trees", (tmp / "has-file-systems").string(),
         "That folder already contains \"installed-file-systems.json\" - pick an empty folder"},
        {"a movable entry is named before the file systems of a record's trees",
         (tmp / "has-cache-and-file-systems").string(), "That folder already contains \"cache\" - pick an empty folder"},
        {"a half copy in a folder everyone may write", (tmp / "theirs-half-copy").string(),
         "Other users can change " + (tmp / "theirs-half-copy").string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
        {"a new folder inside one everyone may write", (tmp / "world-writable/new").string(),
         "Other users can change " + (tmp / "world-writable").string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
        {"a parent step after a link into one everyone may write", (tmp / "hop/../vdata").string(),
         "Other users can change " + (tmp / "world-writable").string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
        {"/tmp itself", "/tmp/", emptied_at_restart},
        {"a new folder in /tmp", "/tmp/VornClient-data", emptied_at_restart},
        {"an existing folder of the user's in /tmp", in_tmp.path().string(), emptied_at_restart},
        {"a folder reached through a link into /tmp", (tmp / "link-into-tmp/data").string(), emptied_at_restart},
        {"a parent step into /tmp", (tmp / "../../../../../../../../../tmp/x").string(), emptied_at_restart},
        {"a new folder in /var/tmp", "/var/tmp/VornClient-data", cleared_monthly},
        {"an existing folder of the user's in /var/tmp", (in_var_tmp / "data").string(), cleared_monthly},
        {"a new folder inside one everyone may write, with the sticky bit", (tmp / "sticky/new").string(),
         "Other users can change " + (tmp / "sticky").string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
    };
    for (const auto& c : cases) {
        auto checked = validate_data_dir(paths, c.typed);
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(checked.error().kind, ErrorKind::Invalid) << c.label;
        EXPECT_EQ(app_error_message(checked.error()), c.message) << c.label;
    }
}

// A move cut off while it copied (the launcher killed, the power gone) left its half copy with
// the mark it puts down first. Picking that folder again names the launcher's own leftovers, not
// "already contains", and only them: the folder may hold the user's own things too. Nothing is
// removed for the user.
TEST_F(DataDirFolders, ValidationNamesWhatACutOffMoveLeftAndRefusesIt) {
    const std::string mark(kUnfinishedMoveMark);
    struct Case {
        const char* label;
        std::vector<std::string> files;  // besides the mark
        std::string names;               // what the refusal asks to delete
    };
    const Case cases[] = {
        {"the mark alone, cut off before the first file", {}, "\"" + mark + "\""},
        {"one entry half copied", {"builds/stable/vornclient"}, "\"builds\" and \"" + mark + "\""},
        {"several entries and the user's own file",
         {"builds/stable/vornclient", "shared/assets/indexes/19.json", "cache/news.json", "notes-of-mine.txt"},
         "\"builds\", \"shared\", \"cache\" and \"" + mark + "\""},
        // Cut off once the record was carried, before the switch: the files written anew are named too.
        {"the record carried",
         {"builds/stable/vornclient", "installed.json", "installed-files.json", "installed-file-systems.json"},
         "\"builds\", \"installed.json\", \"installed-files.json\", \"installed-file-systems.json\" and \"" + mark +
             "\""},
        // A kill inside the rewrite of installed.json, or of the install record or its trees' file
        // systems, leaves its temporary file; a name like one that no write of the launcher makes
        // is the user's.
        {"rewrites cut off beside the user's files named alike",
         {"builds/stable/vornclient", "installed.json.tmp-0a1b2c3d4e5f", "installed-files.json.tmp-ffeeddccbbaa",
          "installed-file-systems.json.tmp-00112233aabb", "installed.json.tmp-notes", "installed.json.bak",
          "installed-file-systems.json.old"},
         "\"builds\", \"installed-file-systems.json.tmp-00112233aabb\", \"installed-files.json.tmp-ffeeddccbbaa\", "
         "\"installed.json.tmp-0a1b2c3d4e5f\" and \"" + mark + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir = TempDir::outside_system_temp();
        const fs::path folder = case_dir / "VornClient-data";
        write_file(folder / mark, "unfinished");
        for (const auto& file : c.files) write_file(folder / file, "x");

        auto checked = validate_data_dir(paths, folder.string());
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, ErrorKind::Invalid);
        EXPECT_EQ(app_error_message(checked.error()),
                  "That folder holds an unfinished copy from a data-folder move that was cut off - delete " + c.names +
                      " from it, then pick it again");
        EXPECT_TRUE(fs::exists(folder / mark));
        for (const auto& file : c.files) EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
}

TEST_F(DataDirFolders, ValidationPassesTheTrimmedTextAndTouchesNothing) {
    write_file(tmp / "other/notes.txt", "other content does not matter");
    fs::create_directories(tmp / "sticky/mine");
    fs::permissions(tmp / "sticky", fs::perms(01777));
    struct Case {
        const char* label;
        fs::path folder;
    };
    std::vector<Case> cases = {
        {"a folder that does not exist yet", tmp / "new/deeper"},
        {"a sibling whose name starts like the data folder", tmp / "database"},
        {"a folder with unrelated content", tmp / "other"},
        {"a folder of the user's own inside a shared one with the sticky bit", tmp / "sticky/mine"},
    };
    // /var also holds folders of the user's own: homes on some systems, drives under /run beside
    // it. Below the root's folders only root owns a place without making one.
    if (::geteuid() == 0) cases.push_back({"a home kept below /var", "/var/home/you/VornClient-data"});
    for (const auto& c : cases) {
        // Pasted paths bring no-break and ideographic spaces along.
        auto checked = validate_data_dir(paths, "  \u00a0" + c.folder.string() + "\n\u3000");
        ASSERT_TRUE(checked) << c.label << ": " << app_error_message(checked.error());
        EXPECT_EQ(*checked, c.folder) << c.label;
    }
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_FALSE(fs::exists(tmp / "database"));
}

TEST_F(DataDirFolders, ValidationRefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    constexpr uid_t kNobody = 65534;
    fs::create_directories(tmp / "theirs/sub");
    ASSERT_EQ(::chown((tmp / "theirs").c_str(), kNobody, kNobody), 0);
    fs::create_directory_symlink(tmp / "theirs/sub", tmp / "hop");
    const passwd* account = ::getpwuid(kNobody);
    const std::string name = account != nullptr ? account->pw_name : std::to_string(kNobody);
    // A ".." after a link into their folder lands in their folder, as the kernel walks it.
    for (const fs::path& folder : {tmp / "theirs", tmp / "theirs/new", tmp / "hop/../vdata"}) {
        auto checked = validate_data_dir(paths, folder.string());
        ASSERT_FALSE(checked) << folder;
        EXPECT_EQ(app_error_message(checked.error()),
                  "Other users can change " + (tmp / "theirs").string() + " (it belongs to " + name +
                      ") - pick another folder")
            << folder;
    }
}

// Group write lets in whoever else holds the group; a group the system does not know holds
// anybody it is given to later.
TEST_F(DataDirFolders, ValidationRefusesAFolderAGroupOfOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to a group it does not hold";
    const auto gid = testing::unknown_group_id();
    if (!gid) GTEST_SKIP() << "every group id searched is taken in this system's database";
    fs::create_directories(tmp / "group-writable");
    ASSERT_EQ(::chown((tmp / "group-writable").c_str(), static_cast<uid_t>(-1), *gid), 0);
    fs::permissions(tmp / "group-writable", fs::perms(0775));
    for (const fs::path& folder : {tmp / "group-writable", tmp / "group-writable/new"}) {
        auto checked = validate_data_dir(paths, folder.string());
        ASSERT_FALSE(checked) << folder;
        EXPECT_EQ(app_error_message(checked.error()),
                  "Other users can change " + (tmp / "group-writable").string() + " (group " +
                      std::to_string(*gid) + " may write to it) - pick another folder or remove their write access")
            << folder;
    }
}

// Launches and installs refuse a data folder that others may change. The user chose no folder
// there, so the sentence names the way out: the move. When the application folder is refused as
// well, moving the data would not help, and the sentence is the plain one.
TEST_F(DataDirFolders, ARefusedDataFolderPointsToTheMove) {
    EXPECT_TRUE(check_data_folder_private(paths));
    const struct {
        const char* label;
        fs::path everyone_writes;
        std::string message;
    } cases[] = {
        {"the data folder", tmp / "data",
         "Other users can change " + (tmp / "data").string() +
             " (everyone may write to it) - move the data folder in Settings > Launcher > Data folder or remove their "
             "write access"},
        {"a folder above the data and application folders", tmp.path(),
         "Other users can change " + tmp.path().string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
    };
    for (const auto& c : cases) {
        fs::permissions(c.everyone_writes, fs::perms(0777));
        auto refused = check_data_folder_private(paths);
        fs::permissions(c.everyone_writes, fs::perms(0700));
        ASSERT_FALSE(refused) << c.label;
        EXPECT_EQ(refused.error(), AppError::invalid(c.message)) << c.label;
    }
}

// The data folder's own checks come first: a data folder left under /tmp (by an earlier version,
// or by hand) typed again is named as the data folder, not as a folder the system empties.
// The refusal's command, pasted into a shell as it stands, mends the folder it names, whatever the
// folder's name holds.
TEST_F(DataDirFolders, TheDefaultEntriesCommandWorksWhenPasted) {
    for (const char* name : {"acl-dir", "acl dir2", "it's mine"}) {
        SCOPED_TRACE(name);
        const fs::path folder = tmp / name;
        fs::create_directories(folder);
        if (auto why = testing::let_another_user_write_all_made_in(folder)) GTEST_SKIP() << *why;
        const auto refused = validate_data_dir(paths, folder.string());
        ASSERT_FALSE(refused);
        const std::string message = refused.error().detail;
        const auto from = message.find("(setfacl -k ");
        const auto to = message.find(") or pick another folder");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << message;
        const std::string command = message.substr(from + 1, to - from - 1);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(validate_data_dir(paths, folder.string())) << command;
    }
}

TEST(DataDirValidation, TheCurrentFolderTypedAgainIsNamedAsItBeforeTheEmptiedFolders) {
    TempDir tmp = TempDir::outside_system_temp();
    TempDir in_tmp("/tmp");
    const DataPaths paths = make_data_paths(tmp / "app", in_tmp / "data", tmp / "user");
    ASSERT_TRUE(create_data_folders(paths));
    fs::create_directory_symlink(in_tmp / "data", tmp / "data-link");
    const struct {
        const char* label;
        fs::path typed;
        std::string message;
    } cases[] = {
        {"the data folder", in_tmp / "data", "That is already the data folder"},
        {"the data folder through a link", tmp / "data-link", "That is already the data folder"},
        {"inside the data folder", in_tmp / "data/sub", "The new folder can't be inside the current data folder"},
        {"beside the data folder", in_tmp / "other",
         "The system empties /tmp when the computer restarts - pick another folder"},
    };
    for (const auto& c : cases) {
        auto checked = validate_data_dir(paths, c.typed.string());
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(app_error_message(checked.error()), c.message) << c.label;
    }
}

TEST_F(DataDirFolders, InfoOfAFolderThatDoesNotExistTakesTheNearestExistingVolume) {
    auto info = validated_data_dir_info(paths, tmp / "new/deeper");
    EXPECT_EQ(info.path, (tmp / "new/deeper").string());
    EXPECT_EQ(info.default_path, (tmp / "app").string());
    EXPECT_TRUE(info.free_bytes.has_value());
    EXPECT_FALSE(info.moving);
    EXPECT_FALSE(free_space("no/such/relative/folder").has_value());
}

TEST(FolderSize, CountsFilesRecursivelyButNotLinks) {
    TempDir tmp;
    write_file(tmp / "tree/a.bin", std::string(1000, 'a'));
    write_file(tmp / "tree/sub/b.bin", std::string(234, 'b'));
    fs::create_directories(tmp / "tree/empty");
    fs::create_symlink(tmp / "tree/a.bin", tmp / "tree/sub/link-to-file");
    fs::create_directory_symlink(tmp / "tree/sub", tmp / "tree/link-to-folder");

    EXPECT_EQ(folder_size(tmp / "tree"), 1234U);
    EXPECT_EQ(folder_size(tmp / "tree/a.bin"), 1000U);
    EXPECT_EQ(folder_size(tmp / "tree/link-to-folder"), 0U);

    auto missing = folder_size(tmp / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vorn
