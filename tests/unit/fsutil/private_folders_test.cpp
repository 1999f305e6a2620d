#include "fsutil/private_folders.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fsutil/folder_sharing.h"
#include "support/process_limits.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// An id no account or group of the test databases has, for the entries others are given.
constexpr uid_t kOtherUser = 42002;
constexpr mode_t kSharingUmask = 002;
constexpr mode_t kPrivateMode = 0755;

using testing::Umask;

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The running user as the folder check sees it: the effective group is the user's private group.
AccountDatabase database_of_the_running_user() {
    return AccountDatabase{
        .account = [](uid_t uid) -> std::optional<AccountEntry> {
            if (uid != ::geteuid()) return std::nullopt;
            return AccountEntry{.name = "me", .primary_group = ::getegid()};
        },
        .group = [](gid_t gid) -> std::optional<GroupEntry> {
            if (gid != ::getegid()) return std::nullopt;
            return GroupEntry{.name = "me", .members = {}};
        },
    };
}

std::size_t default_entries(const fs::path& folder) {
    acl_t acl = ::acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT);
    EXPECT_NE(acl, nullptr) << folder;
    if (acl == nullptr) return 0;
    const int entries = ::acl_entries(acl);
    ::acl_free(acl);
    return static_cast<std::size_t>(entries);
}

// Each folder made, from the first one missing down to `deepest`, is the user's alone.
void expect_made_private(const fs::path& first, const fs::path& deepest, bool lists) {
    for (fs::path folder = deepest;; folder = folder.parent_path()) {
        const struct stat st = stat_of(folder);
        EXPECT_EQ(st.st_mode & 07777, kPrivateMode) << folder;
        EXPECT_EQ(st.st_gid, ::getegid()) << folder;
        if (lists) {
            EXPECT_EQ(::acl_extended_file(folder.c_str()), 0) << folder;
            EXPECT_EQ(default_entries(folder), 0u) << folder;
        }
        if (folder == first) break;
    }
    EXPECT_EQ(find_shared_folder(deepest, ::geteuid(), database_of_the_running_user()), std::nullopt);
}

// A parent's default access control list would pass its entries on to every folder made in it.
TEST(CreatePrivateDirectories, FoldersMadeUnderADefaultListInheritNoEntries) {
    TempDir tmp;
    const fs::path parent = fs::canonical(tmp.path()) / "Shared";
    fs::create_directories(parent);
    if (auto why = testing::acl_unavailable_in(parent)) GTEST_SKIP() << *why;
    ASSERT_EQ(testing::run_setfacl({"-d", "-m", "u:" + std::to_string(kOtherUser) + ":rwx", parent.string()}), 0);
    const Umask sharing(kSharingUmask);

    ASSERT_FALSE(create_private_directories(parent / "inst" / "mods"));
    expect_made_private(parent / "inst", parent / "inst" / "mods", true);
}

// Under a setgid folder of another group, a folder takes that group and the setgid bit; with
// umask 002 that group could write it.
TEST(CreatePrivateDirectories, FoldersMadeUnderASetgidParentOfAnotherGroupKeepTheUsersGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to a group it does not hold";
    const auto other_group = testing::unknown_group_id();
    if (!other_group) GTEST_SKIP() << "every group id searched is taken in this system's database";
    TempDir tmp;
    const fs::path parent = fs::canonical(tmp.path()) / "SG";
    fs::create_directories(parent);
    ASSERT_EQ(::chown(parent.c_str(), static_cast<uid_t>(-1), *other_group), 0);
    fs::permissions(parent, fs::perms(02755));
    const Umask sharing(kSharingUmask);

    ASSERT_FALSE(create_private_directories(parent / "inst" / "mods"));
    expect_made_private(parent / "inst", parent / "inst" / "mods", false);
}

// A folder the launcher makes is never writable by others, and no more open than the user's umask
// lets their folders be.
TEST(CreatePrivateDirectories, FoldersMadeFollowAStricterUmaskThanTheUsual) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {{000, 0755}, {002, 0755}, {022, 0755}, {027, 0750}, {077, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        const Umask umask(c.umask);

        ASSERT_FALSE(create_private_directories(base / "inst" / "mods"));
        for (const fs::path& made : {base / "inst", base / "inst" / "mods"}) {
            EXPECT_EQ(stat_of(made).st_mode & 07777, c.expected) << made;
        }
    }
}

// Folders that exist are the user's own choice: only what is missing is made, and a path that
// leads through a file fails.
TEST(CreatePrivateDirectories, LeavesExistingFoldersAsTheyAre) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "mine");
    fs::permissions(base / "mine", fs::perms(0775));
    const Umask sharing(kSharingUmask);

    ASSERT_FALSE(create_private_directories(base / "mine" / "new/"));
    EXPECT_EQ(stat_of(base / "mine").st_mode & 07777, 0775u);
    EXPECT_EQ(stat_of(base / "mine" / "new").st_mode & 07777, kPrivateMode);
    EXPECT_FALSE(create_private_directories(base / "mine"));

    { std::ofstream(base / "file") << "x"; }
    EXPECT_EQ(create_private_directories(base / "file" / "below"), std::make_error_code(std::errc::not_a_directory));
}

// One folder made in its parent follows no link there: a link stands for a place the caller did not
// judge, so nothing is made or taken through it.
TEST(CreatePrivateDirectory, MakesOrTakesOnlyAFolderAndNeverALink) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "elsewhere");
    fs::create_directories(base / "mine");
    fs::permissions(base / "mine", fs::perms(0775));
    fs::create_directory_symlink(base / "elsewhere", base / "link");
    fs::create_symlink(base / "elsewhere/missing", base / "dangling");
    { std::ofstream(base / "file") << "x"; }
    const Umask sharing(kSharingUmask);

    ASSERT_FALSE(create_private_directory(base / "new"));
    EXPECT_EQ(stat_of(base / "new").st_mode & 07777, kPrivateMode);
    EXPECT_FALSE(create_private_directory(base / "mine"));
    EXPECT_EQ(stat_of(base / "mine").st_mode & 07777, 0775u) << "a folder there is left as it is";
    const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(create_private_directory(base / "link"), loop);
    EXPECT_EQ(create_private_directory(base / "dangling"), loop);
    EXPECT_FALSE(fs::exists(base / "elsewhere/missing"));
    EXPECT_EQ(create_private_directory(base / "file"), std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace vorn
