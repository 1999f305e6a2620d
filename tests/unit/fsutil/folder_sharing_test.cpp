#include "fsutil/folder_sharing.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"

namespace vorn {

void PrintTo(const SharedFolder& shared, std::ostream* out) {
    *out << shared.folder << " by " << static_cast<int>(shared.by) << " '" << shared.who << "'";
}

namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Ids no test account database below gives to anyone but the accounts named here.
constexpr uid_t kUser = 42001;
constexpr gid_t kUserGroup = 42001;
constexpr uid_t kOtherUser = 42002;

// An account and group database of the test's own making.
struct FakeAccounts {
    std::map<gid_t, GroupHolders> groups;
    std::map<uid_t, std::string> names;

    AccountDatabase database() const {
        return AccountDatabase{
            .group = [this](gid_t gid) -> std::optional<GroupHolders> {
                auto found = groups.find(gid);
                if (found == groups.end()) return std::nullopt;
                return found->second;
            },
            .account_name = [this](uid_t uid) -> std::optional<std::string> {
                auto found = names.find(uid);
                if (found == names.end()) return std::nullopt;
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
// a group that holds nobody else: that is no way in for another user, while any group that
// someone else holds, or that the database does not know, is.
TEST(FindSharedFolder, GroupWriteIsHarmlessOnlyWhenTheGroupHoldsTheOwnerAlone) {
    const uid_t user = ::geteuid();
    const GroupHolders own_group{.name = "me", .primary_of = {user}, .members = {}};
    const GroupHolders staff{.name = "staff", .primary_of = {user, kOtherUser}, .members = {}};
    struct Case {
        const char* label;
        fs::perms games_mode;  // <base>/games
        fs::perms vorn_mode;   // <base>/games/vorn
        const char* judged;    // under <base>
        std::optional<GroupHolders> group;  // of both folders; none: not in the database
        std::optional<SharedFolder> expected;  // its folder under <base>
    };
    const Case cases[] = {
        {"the owner's own group, as its primary group", fs::perms(0775), fs::perms(0775), "games/vorn", own_group,
         std::nullopt},
        {"the owner's own group, the owner its one member", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupHolders{.name = "me", .primary_of = {}, .members = {"me"}}, std::nullopt},
        {"the owner's own group, as primary group and on the member list", fs::perms(0775), fs::perms(0775),
         "games/vorn", GroupHolders{.name = "me", .primary_of = {user}, .members = {"me"}}, std::nullopt},
        {"a folder still to be made below the owner's own group", fs::perms(0775), fs::perms(0775),
         "games/vorn/new/deeper", own_group, std::nullopt},
        {"a group another account has as its primary group", fs::perms(0775), fs::perms(0775), "games/vorn", staff,
         SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"a group that lists another member", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupHolders{.name = "friends", .primary_of = {user}, .members = {"me", "friend"}},
         SharedFolder{"games/vorn", SharedBy::Group, "friends"}},
        {"a group that holds nobody at all", fs::perms(0775), fs::perms(0775), "games/vorn",
         GroupHolders{.name = "empty", .primary_of = {}, .members = {}}, std::nullopt},
        {"a group the database does not know", fs::perms(0775), fs::perms(0775), "games/vorn", std::nullopt,
         SharedFolder{"games/vorn", SharedBy::Group, "<gid>"}},
        {"a folder still to be made, judged by the one it would go into", fs::perms(0755), fs::perms(0775),
         "games/vorn/new/deeper", staff, SharedFolder{"games/vorn", SharedBy::Group, "staff"}},
        {"the folder above shared through its group", fs::perms(0775), fs::perms(0755), "games/vorn", staff,
         SharedFolder{"games", SharedBy::Group, "staff"}},
        {"the folder above shared with everyone", fs::perms(0777), fs::perms(0775), "games/vorn", own_group,
         SharedFolder{"games", SharedBy::Everyone, ""}},
        {"a shared group kept off other entries by the sticky bit", fs::perms(01775), fs::perms(0755), "games/vorn",
         staff, std::nullopt},
        {"a link into a folder whose folder above is shared", fs::perms(0775), fs::perms(0755), "link", staff,
         SharedFolder{"games", SharedBy::Group, "staff"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "games/vorn");
        fs::create_directory_symlink(base / "games/vorn", base / "link");
        fs::permissions(base / "games", c.games_mode);
        fs::permissions(base / "games/vorn", c.vorn_mode);
        const gid_t gid = group_of(base / "games");
        FakeAccounts accounts{.groups = {}, .names = {{user, "me"}}};
        if (c.group) accounts.groups[gid] = *c.group;

        std::optional<SharedFolder> expected = c.expected;
        if (expected) {
            expected->folder = base / expected->folder;
            if (expected->who == "<gid>") expected->who = std::to_string(gid);
        }
        EXPECT_EQ(find_shared_folder(base / c.judged, user, accounts.database()), expected) << c.label;
    }
}

// The folders above the user's may be root's, and root's group write is judged against root: a
// group root holds alone is root's own, one another account holds as well is not.
TEST(FindSharedFolder, TheFoldersAboveMayBeRootsAndAreJudgedAgainstTheirOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make folders of root's and of other accounts";
    const GroupHolders own_group{.name = "u", .primary_of = {kUser}, .members = {}};
    struct Case {
        const char* label;
        uid_t home_owner;            // of <base>/home; <base> is root's, mode 0775
        GroupHolders root_group;     // the group of <base>
        const char* judged;
        std::optional<SharedFolder> expected;
    };
    const Case cases[] = {
        {"root's folder above, its group root's alone", kUser, {"root", {0}, {}}, "home/games", std::nullopt},
        {"root's folder above, its group another account's as well", kUser, {"wheel", {0, kOtherUser}, {}},
         "home/games", SharedFolder{"", SharedBy::Group, "wheel"}},
        {"root's folder above, its group listing another member", kUser, {"wheel", {0}, {"them"}}, "home/games",
         SharedFolder{"", SharedBy::Group, "wheel"}},
        {"the user's folder in a folder of another account", kOtherUser, {"root", {0}, {}}, "home/games",
         SharedFolder{"home", SharedBy::Owner, "them"}},
        {"a folder of root's judged itself", kUser, {"root", {0}, {}}, "", SharedFolder{"", SharedBy::Owner, "root"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        fs::create_directories(base / "home/games");
        fs::permissions(base, fs::perms(0775));
        ASSERT_EQ(::chown((base / "home").c_str(), c.home_owner, kUserGroup), 0);
        ASSERT_EQ(::chown((base / "home/games").c_str(), kUser, kUserGroup), 0);
        fs::permissions(base / "home", fs::perms(0775));
        fs::permissions(base / "home/games", fs::perms(0775));
        FakeAccounts accounts{.groups = {{group_of(base), c.root_group}, {kUserGroup, own_group}},
                              .names = {{0, "root"}, {kUser, "u"}, {kOtherUser, "them"}}};

        std::optional<SharedFolder> expected = c.expected;
        if (expected) expected->folder = under(base, expected->folder);
        EXPECT_EQ(find_shared_folder(under(base, c.judged), kUser, accounts.database()), expected) << c.label;
    }
}

struct Account {
    uid_t uid;
    gid_t gid;
};

// The first id the usual account tools give an ordinary user rather than a system account, and the
// id of "nobody", which is none.
constexpr uid_t kFirstOrdinaryUid = 1000;
constexpr uid_t kNobodyUid = 65534;

// An account that holds its primary group alone in the system's database: the group lists no one
// else and is no other account's primary group. Root looks for one besides itself, an ordinary
// user's first; anyone else can give folders only to themselves, so only the current user will do.
std::optional<Account> account_with_a_group_of_its_own() {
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
        if (gr == nullptr) continue;
        bool alone = std::ranges::none_of(entries, [&e](const Entry& o) { return o.gid == e.gid && o.uid != e.uid; });
        for (char** member = gr->gr_mem; *member != nullptr; ++member) alone = alone && e.name == *member;
        if (!alone) continue;
        if (e.uid >= kFirstOrdinaryUid && e.uid != kNobodyUid) return Account{e.uid, e.gid};
        if (!found) found = Account{e.uid, e.gid};
    }
    return found;
}

// The same rule read from this system's own database, for a folder an account made with umask 002.
TEST(FindSharedFolder, AFolderAnAccountMadeInItsOwnGroupIsItsOwnInThisSystemsDatabase) {
    const auto account = account_with_a_group_of_its_own();
    if (!account) {
        GTEST_SKIP() << (::geteuid() == 0 ? "no account but root holds a group of its own in this system's database"
                                          : "this user does not hold its primary group alone in this system's database");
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
