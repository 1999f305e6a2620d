#include "fsutil/folder_sharing.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"

namespace vorn {

void PrintTo(const SharedFolder& shared, std::ostream* out) {
    *out << shared.folder << " by " << static_cast<int>(shared.by) << " '" << shared.who << "'"
         << (shared.by_default_entries ? " through its default entries" : "");
}

namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Ids no test account database below gives to anyone but the accounts and groups named here.
constexpr uid_t kUser = 42001;
constexpr gid_t kUserGroup = 42001;
constexpr uid_t kOtherUser = 42002;
constexpr gid_t kOtherGroup = 42002;
constexpr gid_t kStaffGroup = 42010;

// An account and group database of the test's own making.
struct FakeAccounts {
    std::map<uid_t, AccountEntry> accounts;
    std::map<gid_t, GroupEntry> groups;

    AccountDatabase database() const {
        return AccountDatabase{
            .account = [this](uid_t uid) -> std::optional<AccountEntry> {
                auto found = accounts.find(uid);
                if (found == accounts.end()) return std::nullopt;
                return found->second;
            },
            .group = [this](gid_t gid) -> std::optional<GroupEntry> {
                auto found = groups.find(gid);
                if (found == groups.end()) return std::nullopt;
                return found->second;
            },
        };
    }
};

// `relative` under `base`; `base` itself for an empty one.
fs::path under(const fs::path& base, const fs::path& relative) { return relative.empty() ? base : base / relative; }

gid_t group_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_gid;
}

// On a system with a group per user and umask 002, every folder a user makes is group-writable by
// the user's private group: the user's primary group, named as the user, listing nobody else. That
// is no way in for another user, while any other group is, since who else holds it cannot be told
// without a list of every account.
TEST(FindSharedFolder, GroupWriteIsHarmlessOnlyForTheUsersPrivateGroup) {
    const uid_t user = ::geteuid();
    const GroupEntry own_group{.name = "me", .members = {}};
    const GroupEntry staff{.name = "staff", .members = {}};
    enum class Primary { TheFoldersGroup, AnotherGroup, NoAccount };
    struct Case {
        const char* label;
        fs::perms games_mode;  // <base>/games
        fs::perms vorn_mode;   // <base>/games/vorn
        const char* judged;    // under <base>
        std::optional<GroupEntry> group;  // of both folders; none: not in the database
        Primary primary;                  // the user's primary group
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        {"the user's private group", fs::perms(0775), fs::perms(0775), "games/vorn", own_group,
         Primary::TheFoldersGroup, std::nullopt},
        {"the user's private group, the user its one member", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupEntry{.name = "me", .members = {"me"}}, Primary::TheFoldersGroup, std::nullopt},
        {"a folder still to be made below the user's private group", fs::perms(0775), fs::perms(0775),
         "games/vorn/new/deeper", own_group, Primary::TheFoldersGroup, std::nullopt},
        {"the user's primary group named otherwise", fs::perms(0775), fs::perms(0775), "games/vorn", staff,
         Primary::TheFoldersGroup, SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"the user's primary group listing another member", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupEntry{.name = "me", .members = {"me", "friend"}}, Primary::TheFoldersGroup,
         SharedFolder{"games/vorn", SharedBy::Group, "me"}},
        {"another user's private group", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupEntry{.name = "them", .members = {}}, Primary::AnotherGroup,
         SharedFolder{"games/vorn", SharedBy::Group, "them"}},
        {"a group named as the user that is not the user's primary group", fs::perms(0775), fs::perms(0775),
         "games/vorn", own_group, Primary::AnotherGroup, SharedFolder{"games/vorn", SharedBy::Group, "me"}},
        {"a group that lists nobody and is not the user's", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupEntry{.name = "empty", .members = {}}, Primary::AnotherGroup,
         SharedFolder{"games/vorn", SharedBy::Group, "empty"}},
        {"a group the database does not know", fs::perms(0775), fs::perms(0775), "games/vorn", std::nullopt,
         Primary::TheFoldersGroup, SharedFolder{"games/vorn", SharedBy::Group, "<gid>"}},
        {"an account the database does not know", fs::perms(0775), fs::perms(0775), "games/vorn", own_group,
         Primary::NoAccount, SharedFolder{"games/vorn", SharedBy::Group, "me"}},
        {"a group that may not write", fs::perms(0755), fs::perms(0755), "games/vorn", staff, Primary::AnotherGroup,
         std::nullopt},
        {"a folder still to be made, judged by the one it would go into", fs::perms(0755), fs::perms(0775),
         "games/vorn/new/deeper", staff, Primary::AnotherGroup, SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"the folder above shared through its group", fs::perms(0775), fs::perms(0755), "games/vorn", staff,
         Primary::AnotherGroup, SharedFolder{"games", SharedBy::Group, "staff"}},
        {"the folder above shared with everyone", fs::perms(0777), fs::perms(0775), "games/vorn", own_group,
         Primary::TheFoldersGroup, SharedFolder{"games", SharedBy::Everyone, ""}},
        {"the folder above kept off other entries by the sticky bit", fs::perms(01777), fs::perms(0755), "games/vorn",
         staff, Primary::AnotherGroup, std::nullopt},
        {"the folder judged, sticky but everyone may write it", fs::perms(0755), fs::perms(01777), "games/vorn",
         own_group, Primary::TheFoldersGroup, SharedFolder{"games/vorn", SharedBy::Everyone, ""}},
        {"the folder judged, sticky but another group may write it", fs::perms(0755), fs::perms(01775), "games/vorn",
         staff, Primary::AnotherGroup, SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"a folder still to be made in a sticky one everyone may write", fs::perms(0755), fs::perms(01777),
         "games/vorn/new", own_group, Primary::TheFoldersGroup, SharedFolder{"games/vorn", SharedBy::Everyone, ""}},
        {"a link into a folder whose folder above is shared", fs::perms(0775), fs::perms(0755), "link", staff,
         Primary::AnotherGroup, SharedFolder{"games", SharedBy::Group, "staff"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "games/vorn");
        fs::create_directory_symlink(base / "games/vorn", base / "link");
        fs::permissions(base / "games", c.games_mode);
        fs::permissions(base / "games/vorn", c.vorn_mode);
        const gid_t gid = group_of(base / "games");
        // The other group is one no folder here has.
        const gid_t another = gid == kUserGroup ? kOtherGroup : kUserGroup;
        FakeAccounts accounts;
        if (c.primary != Primary::NoAccount) {
            accounts.accounts[user] = AccountEntry{
                .name = "me", .primary_group = c.primary == Primary::TheFoldersGroup ? gid : another};
        }
        if (c.group) accounts.groups[gid] = *c.group;
        if (c.primary == Primary::AnotherGroup) accounts.groups[another] = own_group;

        std::optional<SharedFolder> expected = c.expected;
        if (expected) {
            expected->folder = base / expected->folder;
            if (expected->who == "<gid>") expected->who = std::to_string(gid);
        }
        EXPECT_EQ(find_shared_folder(base / c.judged, user, accounts.database()), expected) << c.label;
    }
}

// The folders above the user's may be root's; their group write is judged as the user's folders'
// is, so root's own group is no better than any other, and the user's private group is harmless.
TEST(FindSharedFolder, TheFoldersAboveMayBeRootsAndTheirGroupIsJudgedAgainstTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make folders of root's and of other accounts";
    struct Case {
        const char* label;
        uid_t home_owner;  // of <base>/home; <base> is root's, mode 0775
        gid_t base_group;  // the group of <base>
        const char* judged;
        std::optional<SharedFolder> expected;
    };
    const Case cases[] = {
        {"root's folder above, writable by the user's private group", kUser, kUserGroup, "home/games", std::nullopt},
        {"root's folder above, writable by root's group", kUser, 0, "home/games",
         SharedFolder{"", SharedBy::Group, "root"}},
        {"root's folder above, writable by another group", kUser, kStaffGroup, "home/games",
         SharedFolder{"", SharedBy::Group, "staff"}},
        {"root's folder above, writable by another user's private group", kUser, kOtherGroup, "home/games",
         SharedFolder{"", SharedBy::Group, "them"}},
        {"the user's folder in a folder of another account", kOtherUser, kUserGroup, "home/games",
         SharedFolder{"home", SharedBy::Owner, "them"}},
        {"a folder of root's judged itself", kUser, kUserGroup, "", SharedFolder{"", SharedBy::Owner, "root"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "home/games");
        ASSERT_EQ(::chown(base.c_str(), 0, c.base_group), 0);
        fs::permissions(base, fs::perms(0775));
        ASSERT_EQ(::chown((base / "home").c_str(), c.home_owner, kUserGroup), 0);
        ASSERT_EQ(::chown((base / "home/games").c_str(), kUser, kUserGroup), 0);
        fs::permissions(base / "home", fs::perms(0775));
        fs::permissions(base / "home/games", fs::perms(0775));
        const FakeAccounts accounts{
            .accounts = {{0, {"root", 0}}, {kUser, {"u", kUserGroup}}, {kOtherUser, {"them", kOtherGroup}}},
            .groups = {{0, {"root", {}}}, {kUserGroup, {"u", {}}}, {kOtherGroup, {"them", {}}},
                       {kStaffGroup, {"staff", {"u", "them"}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = under(base, expected->folder);
        EXPECT_EQ(find_shared_folder(under(base, c.judged), kUser, accounts.database()), expected) << c.label;
    }
}

// With an access control list the mode's group bits are only its mask: the entries themselves say
// who else may write, each within the mask. Read from the real file system, as `setfacl` set them.
TEST(FindSharedFolder, EntriesOfAnAccessControlListThatLetOthersWriteAreNamed) {
    const uid_t user = ::geteuid();
    {
        TempDir probe;
        if (auto why = testing::acl_unavailable_in(probe.path())) GTEST_SKIP() << *why;
    }
    const std::string other = std::to_string(kOtherUser);
    const std::string staff = std::to_string(kStaffGroup);
    constexpr std::string_view kOwnGroup = "<own>";  // in an entry: the folders' own group
    struct Case {
        const char* label;
        const char* folder;  // under <base>, given the entries
        std::vector<std::string> entries;
        std::optional<SharedFolder> expected;  // its folder under <base>, the judged one being games/vorn
    };
    const Case cases[] = {
        {"another user may write", "games/vorn", {"u:" + other + ":rwx"},
         SharedFolder{"games/vorn", SharedBy::User, "bob"}},
        {"another user's write masked out", "games/vorn", {"u:" + other + ":rwx", "m::rx"}, std::nullopt},
        {"another user may only read", "games/vorn", {"u:" + other + ":rx"}, std::nullopt},
        {"the user named itself", "games/vorn", {"u:" + std::to_string(user) + ":rwx"}, std::nullopt},
        {"another group may write", "games/vorn", {"g:" + staff + ":rwx"},
         SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"the user's private group named", "games/vorn", {"g:<own>:rwx"}, std::nullopt},
        {"another group's write masked out", "games/vorn", {"g:" + staff + ":rwx", "m::r"}, std::nullopt},
        {"the folder's own group, the user's private group, may write", "games/vorn", {"g::rwx", "u:" + other + ":r"},
         std::nullopt},
        {"another user may write the folder above", "games", {"u:" + other + ":rwx"},
         SharedFolder{"games", SharedBy::User, "bob"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "games/vorn");
        // The folders' group is the user's private group, so that their mode alone lets no one else in.
        const gid_t own = group_of(base / "games");
        std::string entries;
        for (std::string entry : c.entries) {
            if (const auto at = entry.find(kOwnGroup); at != std::string::npos) {
                entry.replace(at, kOwnGroup.size(), std::to_string(own));
            }
            entries += (entries.empty() ? "" : ",") + entry;
        }
        // In one change, so that a mask given is kept rather than worked out again from the entries.
        ASSERT_EQ(testing::run_setfacl({"-m", entries, (base / c.folder).string()}), 0) << c.label;
        const FakeAccounts accounts{
            .accounts = {{user, {"me", own}}, {kOtherUser, {"bob", kOtherGroup}}},
            .groups = {{own, {"me", {}}}, {kStaffGroup, {"staff", {"me", "bob"}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = base / expected->folder;
        EXPECT_EQ(find_shared_folder(base / "games/vorn", user, accounts.database()), expected) << c.label;
    }
}

// A path is judged where the kernel takes it: a ".." after a link steps out of the folder the link
// leads to, not out of the link's own folder, and whoever may change a folder holding a link on the
// way may point the path elsewhere.
TEST(FindSharedFolder, APathIsJudgedWhereTheKernelTakesIt) {
    const uid_t user = ::geteuid();
    struct Case {
        const char* label;
        fs::perms other_mode;  // <base>/other, where <base>/home/link leads to other/sub
        bool other_owned;      // <base>/other belongs to another account (root only)
        const char* judged;    // under <base>
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        {"a '..' after a link into a folder everyone may write", fs::perms(0777), false, "home/link/../vdata",
         SharedFolder{"other", SharedBy::Everyone, ""}},
        {"a '..' after a link into a folder of another account", fs::perms(0755), true, "home/link/../vdata",
         SharedFolder{"other", SharedBy::Owner, "bob"}},
        {"the folder that '..' leads to when only the user may change it", fs::perms(0755), false,
         "home/link/../vdata", std::nullopt},
        {"a '..' after a link that leads back to the user's own", fs::perms(0777), false, "home/link/../../home/vdata",
         std::nullopt},
        {"a link held in a folder everyone may write", fs::perms(0777), false, "other/to-home/vdata",
         SharedFolder{"other", SharedBy::Everyone, ""}},
        {"a link held in a folder of another account", fs::perms(0755), true, "other/to-home/vdata",
         SharedFolder{"other", SharedBy::Owner, "bob"}},
        {"links that lead round in a loop", fs::perms(0755), false, "home/loop/vdata",
         SharedFolder{"home/loop/vdata", SharedBy::Unknown, ""}},
    };
    for (const auto& c : cases) {
        if (c.other_owned && user != 0) continue;  // only root can hand a folder to another account
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "home");
        fs::create_directories(base / "other/sub");
        fs::create_directory_symlink(base / "other/sub", base / "home/link");
        fs::create_directory_symlink(base / "home", base / "other/to-home");
        fs::create_symlink("loop", base / "home/loop");
        fs::permissions(base / "other", c.other_mode);
        if (c.other_owned) {
            ASSERT_EQ(::chown((base / "other").c_str(), kOtherUser, kOtherGroup), 0) << c.label;
        }
        const gid_t own = group_of(base / "home");
        const FakeAccounts accounts{
            .accounts = {{user, {"me", own}}, {kOtherUser, {"bob", kOtherGroup}}},
            .groups = {{own, {"me", {}}}, {kOtherGroup, {"bob", {}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = base / expected->folder;
        EXPECT_EQ(find_shared_folder(base / c.judged, user, accounts.database()), expected) << c.label;
    }
}

// Whoever owns a link may point it elsewhere at any time, sticky bit or not, and in a folder that
// only a group may write the kernel's own protection of links does not apply. A link on the way is
// taken only from the user or root.
TEST(FindSharedFolder, ALinkOnTheWayIsTakenOnlyFromTheUserOrRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another account";
    struct Case {
        const char* label;
        uid_t link_owner;    // of <base>/grp/v6, which leads to home/RealVD
        const char* judged;  // under <base>
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        {"the user's own link in a group's sticky folder", kUser, "grp/v6", std::nullopt},
        {"root's link, as /var/run is", 0, "grp/v6", std::nullopt},
        {"another account's link in a group's sticky folder", kOtherUser, "grp/v6",
         SharedFolder{"grp/v6", SharedBy::Owner, "bob"}},
        {"another account's link on the way to a folder still to be made", kOtherUser, "grp/v6/inst",
         SharedFolder{"grp/v6", SharedBy::Owner, "bob"}},
        {"another account's link reached through the user's own", kOtherUser, "home/to-grp/v6",
         SharedFolder{"grp/v6", SharedBy::Owner, "bob"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "home/RealVD");
        fs::create_directories(base / "grp");
        fs::create_directory_symlink(base / "home/RealVD", base / "grp/v6");
        fs::create_directory_symlink(base / "grp", base / "home/to-grp");
        for (const fs::path& mine : {base / "home", base / "home/RealVD"}) {
            ASSERT_EQ(::chown(mine.c_str(), kUser, kUserGroup), 0) << mine;
        }
        ASSERT_EQ(::lchown((base / "home/to-grp").c_str(), kUser, kUserGroup), 0);
        ASSERT_EQ(::chown((base / "grp").c_str(), 0, kStaffGroup), 0);
        fs::permissions(base / "grp", fs::perms(01775));
        ASSERT_EQ(::lchown((base / "grp/v6").c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
        const FakeAccounts accounts{
            .accounts = {{kUser, {"me", kUserGroup}}, {kOtherUser, {"bob", kOtherGroup}}},
            .groups = {{kUserGroup, {"me", {}}}, {kStaffGroup, {"staff", {"me", "bob"}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = base / expected->folder;
        EXPECT_EQ(find_shared_folder(base / c.judged, kUser, accounts.database()), expected) << c.label;
    }
}

// What is made in a folder takes its default access control list as its own: another user named
// there may write whatever the game makes, whatever the folder's own entries and mode say now.
// `chmod 755`, the usual answer to a refusal, lowers only the access entries' mask.
TEST(FindSharedFolder, DefaultEntriesThatHandWriteToOthersAreNamed) {
    const uid_t user = ::geteuid();
    {
        TempDir probe;
        if (auto why = testing::acl_unavailable_in(probe.path())) GTEST_SKIP() << *why;
    }
    const std::string other = std::to_string(kOtherUser);
    const std::string staff = std::to_string(kStaffGroup);
    struct Case {
        const char* label;
        const char* folder;  // under <base>, given the entries
        std::vector<std::string> setfacl;
        bool chmod_755;      // of the folder given the entries, afterwards
        const char* judged;  // under <base>
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        // The chmod masks the access entry's write out; the default one is left to hand it down.
        {"another user in both lists, after chmod 755", "games/vorn",
         {"-m", "u:" + other + ":rwx", "-d", "-m", "u:" + other + ":rwx"}, true, "games/vorn",
         SharedFolder{"games/vorn", SharedBy::User, "bob", true}},
        {"another user in both lists", "games/vorn", {"-m", "u:" + other + ":rwx", "-d", "-m", "u:" + other + ":rwx"},
         false, "games/vorn", SharedFolder{"games/vorn", SharedBy::User, "bob"}},
        {"another user in the default list only", "games/vorn", {"-d", "-m", "u:" + other + ":rwx"}, false,
         "games/vorn", SharedFolder{"games/vorn", SharedBy::User, "bob", true}},
        {"another user under a default mask without write", "games/vorn",
         {"-d", "-m", "u:" + other + ":rwx,m::rx"}, false, "games/vorn",
         SharedFolder{"games/vorn", SharedBy::User, "bob", true}},
        {"another group in the default list", "games/vorn", {"-d", "-m", "g:" + staff + ":rwx"}, true, "games/vorn",
         SharedFolder{"games/vorn", SharedBy::Group, "staff", true}},
        {"everyone in the default list", "games/vorn", {"-d", "-m", "o::rwx"}, false, "games/vorn",
         SharedFolder{"games/vorn", SharedBy::Everyone, "", true}},
        {"the owning group in the default list, the user's private group", "games/vorn", {"-d", "-m", "g::rwx"},
         false, "games/vorn", std::nullopt},
        {"another user who may only read", "games/vorn", {"-d", "-m", "u:" + other + ":rx"}, false, "games/vorn",
         std::nullopt},
        {"the user named itself", "games/vorn", {"-d", "-m", "u:" + std::to_string(user) + ":rwx"}, false,
         "games/vorn", std::nullopt},
        // The launcher makes what is still missing private itself, whatever the parent hands down.
        {"a folder still to be made in one with another user's default entry", "games/vorn",
         {"-d", "-m", "u:" + other + ":rwx"}, true, "games/vorn/new", std::nullopt},
        {"another user's default entry on a folder above", "games", {"-d", "-m", "u:" + other + ":rwx"}, true,
         "games/vorn", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "games/vorn");
        fs::permissions(base / "games", fs::perms(0755));
        fs::permissions(base / "games/vorn", fs::perms(0755));
        const gid_t own = group_of(base / "games");
        std::vector<std::string> arguments = c.setfacl;
        arguments.push_back((base / c.folder).string());
        ASSERT_EQ(testing::run_setfacl(arguments), 0) << c.label;
        if (c.chmod_755) fs::permissions(base / c.folder, fs::perms(0755));
        const FakeAccounts accounts{
            .accounts = {{user, {"me", own}}, {kOtherUser, {"bob", kOtherGroup}}},
            .groups = {{own, {"me", {}}}, {kStaffGroup, {"staff", {"me", "bob"}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = base / expected->folder;
        EXPECT_EQ(find_shared_folder(base / c.judged, user, accounts.database()), expected) << c.label;
    }
}

// A program the launcher runs must be its own from the data folder down: each folder on the way
// and the program itself the user's, and nobody else able to write them, the sticky bit no help.
TEST(FindSharedInside, EveryPlaceFromTheRootDownToTheEntryIsTheUsersAlone) {
    const uid_t user = ::geteuid();
    struct Case {
        const char* label;
        const char* changed;  // under <base>; none: nothing changed
        fs::perms mode;       // given to `changed`
        bool other_owned;     // `changed` belongs to another account (root only)
        const char* entry;    // under <base>
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        {"all the user's own", nullptr, fs::perms(0), false, "data/builds/stable/prog", std::nullopt},
        {"a folder above the root is left to the root's own check", "", fs::perms(0777), false,
         "data/builds/stable/prog", std::nullopt},
        {"the root everyone may write", "data", fs::perms(0777), false, "data/builds/stable/prog",
         SharedFolder{"data", SharedBy::Everyone, ""}},
        {"the build's folder everyone may write", "data/builds/stable", fs::perms(0777), false,
         "data/builds/stable/prog", SharedFolder{"data/builds/stable", SharedBy::Everyone, ""}},
        {"a folder on the way with the sticky bit", "data/builds", fs::perms(01777), false, "data/builds/stable/prog",
         SharedFolder{"data/builds", SharedBy::Everyone, ""}},
        {"the program everyone may write", "data/builds/stable/prog", fs::perms(0757), false,
         "data/builds/stable/prog", SharedFolder{"data/builds/stable/prog", SharedBy::Everyone, ""}},
        {"a folder on the way of another account", "data/builds", fs::perms(0755), true, "data/builds/stable/prog",
         SharedFolder{"data/builds", SharedBy::Owner, "bob"}},
        {"a link on the way held in a folder everyone may write", "data/cache", fs::perms(0777), false,
         "data/cache/to-builds/stable/prog", SharedFolder{"data/cache", SharedBy::Everyone, ""}},
        {"an entry outside the root", nullptr, fs::perms(0), false, "elsewhere/prog",
         SharedFolder{"elsewhere/prog", SharedBy::Unknown, ""}},
    };
    for (const auto& c : cases) {
        if (c.other_owned && user != 0) continue;  // only root can hand a folder to another account
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "data/builds/stable");
        fs::create_directories(base / "data/cache");
        fs::create_directories(base / "elsewhere");
        for (const fs::path& program : {base / "data/builds/stable/prog", base / "elsewhere/prog"}) {
            std::ofstream(program) << "#!/bin/sh\n";
            fs::permissions(program, fs::perms(0755));
        }
        fs::create_directory_symlink(base / "data/builds", base / "data/cache/to-builds");
        if (c.changed != nullptr) {
            fs::permissions(under(base, c.changed), c.mode);
            if (c.other_owned) {
                ASSERT_EQ(::chown(under(base, c.changed).c_str(), kOtherUser, kOtherGroup), 0) << c.label;
            }
        }
        const gid_t own = group_of(base / "data");
        const FakeAccounts accounts{
            .accounts = {{user, {"me", own}}, {kOtherUser, {"bob", kOtherGroup}}},
            .groups = {{own, {"me", {}}}, {kOtherGroup, {"bob", {}}}},
        };

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = base / expected->folder;
        EXPECT_EQ(find_shared_inside(base / "data", base / c.entry, user, accounts.database()), expected) << c.label;
        fs::permissions(base, fs::perms(0700));
    }
}

// The sentence is true of the folder, and its advice works: a default entry, which only hands write
// down to what is made in the folder, outlives `setfacl -x` of the named entry.
TEST(SharedFolderMessage, NamesWhoElseMayWriteAndTheWayOutThatWorks) {
    const fs::path folder = "/home/me/Games";
    struct Case {
        SharedFolder shared;
        const char* message;
    };
    const Case cases[] = {
        {{folder, SharedBy::User, "bob"},
         "Other users can change /home/me/Games (user bob may write to it) - pick another folder or remove their "
         "write access"},
        {{folder, SharedBy::Group, "staff"},
         "Other users can change /home/me/Games (group staff may write to it) - pick another folder or remove "
         "their write access"},
        {{folder, SharedBy::Owner, "bob"},
         "Other users can change /home/me/Games (it belongs to bob) - pick another folder"},
        {{folder, SharedBy::User, "nobody", true},
         "Other users could change what is made in /home/me/Games (its default entries give user nobody write "
         "access) - remove the default entries (setfacl -k /home/me/Games) or pick another folder (a new folder "
         "inside it will do)"},
        {{folder, SharedBy::Group, "staff", true},
         "Other users could change what is made in /home/me/Games (its default entries give group staff write "
         "access) - remove the default entries (setfacl -k /home/me/Games) or pick another folder (a new folder "
         "inside it will do)"},
        {{folder, SharedBy::Everyone, "", true},
         "Other users could change what is made in /home/me/Games (its default entries give everyone write "
         "access) - remove the default entries (setfacl -k /home/me/Games) or pick another folder (a new folder "
         "inside it will do)"},
        {{"/home/me/acl dir2", SharedBy::User, "nobody", true},
         "Other users could change what is made in /home/me/acl dir2 (its default entries give user nobody write "
         "access) - remove the default entries (setfacl -k '/home/me/acl dir2') or pick another folder (a new "
         "folder inside it will do)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared_folder_message(c.shared), c.message);
}

struct Account {
    uid_t uid;
    gid_t gid;
};

// The first id the usual account tools give an ordinary user rather than a system account, and the
// id of "nobody", which is none.
constexpr uid_t kFirstOrdinaryUid = 1000;
constexpr uid_t kNobodyUid = 65534;

// An account whose primary group is its private group in the system's database: named as the
// account, listing nobody else. Root looks for one besides itself, an ordinary user's first; anyone
// else can give folders only to themselves, so only the current user will do.
std::optional<Account> account_with_a_private_group() {
    struct Entry {
        uid_t uid;
        gid_t gid;
        std::string name;
    };
    std::vector<Entry> entries;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) entries.push_back({pw->pw_uid, pw->pw_gid, pw->pw_name});
    ::endpwent();

    const uid_t self = ::geteuid();
    std::optional<Account> found;
    for (const Entry& e : entries) {
        if (self == 0 ? e.uid == 0 : e.uid != self) continue;
        const group* gr = ::getgrgid(e.gid);
        if (gr == nullptr || e.name != gr->gr_name) continue;
        bool alone = true;
        for (char** member = gr->gr_mem; *member != nullptr; ++member) alone = alone && e.name == *member;
        if (!alone) continue;
        if (e.uid >= kFirstOrdinaryUid && e.uid != kNobodyUid) return Account{e.uid, e.gid};
        if (!found) found = Account{e.uid, e.gid};
    }
    return found;
}

// The same rule read from this system's own database, for a folder an account made with umask 002.
TEST(FindSharedFolder, AFolderAnAccountMadeInItsOwnGroupIsItsOwnInThisSystemsDatabase) {
    const auto account = account_with_a_private_group();
    if (!account) {
        GTEST_SKIP() << (::geteuid() == 0 ? "no account but root has a private group in this system's database"
                                          : "this user's primary group is not a private one in this system's database");
    }
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    const fs::path made = base / "Games" / "Vorn";
    fs::create_directories(made);
    for (const fs::path& folder : {base / "Games", made}) {
        const uid_t owner = ::geteuid() == 0 ? account->uid : static_cast<uid_t>(-1);
        ASSERT_EQ(::chown(folder.c_str(), owner, account->gid), 0) << folder;
        fs::permissions(folder, fs::perms(0775));
    }
    EXPECT_EQ(find_shared_folder(made, account->uid, system_account_database()), std::nullopt);
    EXPECT_EQ(find_shared_folder(made / "New", account->uid, system_account_database()), std::nullopt);
}

TEST(FindSharedFolder, AGroupThisSystemDoesNotKnowIsNoOnesOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to a group it does not hold";
    const auto gid = testing::unknown_group_id();
    if (!gid) GTEST_SKIP() << "every group id searched is taken in this system's database";
    TempDir tmp;
    const fs::path folder = fs::canonical(tmp.path()) / "Games";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), *gid), 0);
    fs::permissions(folder, fs::perms(0775));

    const auto shared = find_shared_folder(folder);
    EXPECT_EQ(shared, (SharedFolder{folder, SharedBy::Group, std::to_string(*gid)}));
    auto refused = check_folder_private(folder / "Vorn");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::invalid("Other users can change " + folder.string() + " (group " + std::to_string(*gid) +
                                " may write to it) - pick another folder or remove their write access"));
}

}  // namespace
}  // namespace vorn
