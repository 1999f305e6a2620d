#include "fsutil/tree_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {

void PrintTo(const UntrustedEntry& found, std::ostream* out) {
    *out << found.entry;
    if (found.shared) *out << " by " << static_cast<int>(found.shared->by) << " '" << found.shared->who << "'";
    if (found.leads_to) *out << " leading to " << *found.leads_to;
}

namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Ids no test account database below gives to anyone but the accounts and groups named here.
constexpr uid_t kOtherUser = 42002;
constexpr gid_t kOtherGroup = 42002;
constexpr gid_t kStaffGroup = 42010;

// The user and the groups as the walk is told of them: the user's primary group is `primary`,
// private when it is the group the test's files have.
AccountDatabase accounts_with(gid_t primary, gid_t files_group) {
    auto accounts = std::make_shared<std::map<uid_t, AccountEntry>>(std::map<uid_t, AccountEntry>{
        {::geteuid(), {"me", primary}}, {kOtherUser, {"bob", kOtherGroup}}});
    auto groups = std::make_shared<std::map<gid_t, GroupEntry>>(std::map<gid_t, GroupEntry>{
        {kOtherGroup, {"bob", {}}}, {kStaffGroup, {"staff", {"me", "bob"}}}});
    (*groups)[files_group] = primary == files_group ? GroupEntry{"me", {}} : GroupEntry{"staff", {"me", "bob"}};
    if (primary != files_group) (*groups)[primary] = GroupEntry{"me", {}};
    return AccountDatabase{
        .account = [accounts](uid_t uid) -> std::optional<AccountEntry> {
            auto found = accounts->find(uid);
            return found == accounts->end() ? std::nullopt : std::optional(found->second);
        },
        .group = [groups](gid_t gid) -> std::optional<GroupEntry> {
            auto found = groups->find(gid);
            return found == groups->end() ? std::nullopt : std::optional(found->second);
        },
    };
}

gid_t group_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_gid;
}

// One walk judges a whole tree, however deep: every entry's owner, who may write it by its mode or
// an access control entry, what a folder's default list hands down, and where a link leads.
TEST(FindUntrustedEntry, ReportsTheFirstEntryAnotherAccountOwnsOrMayWriteOrALinkThatLeadsOut) {
    const bool acls = [] {
        TempDir probe;
        return !testing::acl_unavailable_in(probe.path()).has_value();
    }();
    const std::string other = std::to_string(kOtherUser);
    struct Case {
        const char* label;
        bool needs_root = false;  // hands an entry to another account
        bool needs_acls = false;
        bool private_group = true;  // the files' group is the user's private group
        std::function<void(const fs::path& base)> change;  // applied to the tree at <base>/tree
        std::optional<UntrustedEntry> expected;             // its paths under <base>
        TreeLinks links = TreeLinks::StayInside;
    };
    const auto setfacl = [](std::vector<std::string> args) {
        ASSERT_EQ(testing::run_setfacl(args), 0);
    };
    const Case cases[] = {
        {"a clean tree", false, false, true, [](const fs::path&) {}, std::nullopt},
        {"group write by the user's private group", false, false, true,
         [](const fs::path& base) { fs::permissions(base / "tree/lib/deep/libgame.so", fs::perms(0664)); },
         std::nullopt},
        {"a file of another account deep inside", true, false, true,
         [](const fs::path& base) {
             ASSERT_EQ(::lchown((base / "tree/lib/deep/libgame.so").c_str(), kOtherUser, kOtherGroup), 0);
         },
         UntrustedEntry{"tree/lib/deep/libgame.so", SharedFolder{"tree/lib/deep/libgame.so", SharedBy::Owner, "bob"},
                        std::nullopt}},
        {"a link of another account that stays inside", true, false, true,
         [](const fs::path& base) {
             ASSERT_EQ(::lchown((base / "tree/lib/current").c_str(), kOtherUser, kOtherGroup), 0);
         },
         UntrustedEntry{"tree/lib/current", SharedFolder{"tree/lib/current", SharedBy::Owner, "bob"}, std::nullopt}},
        {"group write by a group that is not the user's private one", false, false, false,
         [](const fs::path& base) { fs::permissions(base / "tree/lib/deep/libgame.so", fs::perms(0664)); },
         UntrustedEntry{"tree/lib/deep/libgame.so", SharedFolder{"tree/lib/deep/libgame.so", SharedBy::Group, "staff"},
                        std::nullopt}},
        {"everyone may write a folder inside", false, false, true,
         [](const fs::path& base) { fs::permissions(base / "tree/lib", fs::perms(0777)); },
         UntrustedEntry{"tree/lib", SharedFolder{"tree/lib", SharedBy::Everyone, ""}, std::nullopt}},
        {"an access control entry lets another account write a file", false, true, true,
         [&](const fs::path& base) {
             setfacl({"-m", "u:" + other + ":rw", (base / "tree/lib/deep/libgame.so").string()});
         },
         UntrustedEntry{"tree/lib/deep/libgame.so", SharedFolder{"tree/lib/deep/libgame.so", SharedBy::User, "bob"},
                        std::nullopt}},
        {"a default entry on a folder inside hands write to another account", false, true, true,
         [&](const fs::path& base) {
             setfacl({"-d", "-m", "u:" + other + ":rwx", (base / "tree/lib/deep").string()});
         },
         UntrustedEntry{"tree/lib/deep", SharedFolder{"tree/lib/deep", SharedBy::User, "bob", true}, std::nullopt}},
        {"a link that leads out", false, false, true,
         [](const fs::path& base) { fs::create_symlink(base / "outside/evil.so", base / "tree/lib/deep/evil.so"); },
         UntrustedEntry{"tree/lib/deep/evil.so", std::nullopt, fs::path("outside/evil.so")}},
        {"a link whose '..' leads out", false, false, true,
         [](const fs::path& base) { fs::create_symlink("../../../outside", base / "tree/lib/deep/up"); },
         UntrustedEntry{"tree/lib/deep/up", std::nullopt, fs::path("outside")}},
        {"a link inside that leads inside through a link outside", false, false, true,
         [](const fs::path& base) {
             fs::create_directory_symlink(base / "tree", base / "outside/back");
             fs::create_symlink(base / "outside/back/bin/game", base / "tree/lib/deep/via");
         },
         UntrustedEntry{"tree/lib/deep/via", std::nullopt, fs::path("tree/bin/game")}},
        {"a link that leads out, not followed for a move", false, false, true,
         [](const fs::path& base) { fs::create_symlink(base / "outside/evil.so", base / "tree/lib/deep/evil.so"); },
         std::nullopt, TreeLinks::NotFollowed},
        {"the tree itself a link", false, false, true,
         [](const fs::path& base) {
             fs::rename(base / "tree", base / "outside/tree");
             fs::create_directory_symlink(base / "outside/tree", base / "tree");
         },
         UntrustedEntry{"tree", std::nullopt, fs::path("outside/tree")}},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.label << ": only root can hand a file to another account\n";
            continue;
        }
        if (c.needs_acls && !acls) {
            std::cout << "[  SKIPPED ] " << c.label << ": no access control lists here\n";
            continue;
        }
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        testing::write_file(base / "tree/bin/game", "#!/bin/sh\n");
        testing::write_file(base / "tree/lib/deep/libgame.so", "library");
        testing::write_file(base / "outside/evil.so", "evil");
        // A link inside that stays inside passes: where it leads is judged with the rest.
        fs::create_directory_symlink("deep", base / "tree/lib/current");
        fs::create_symlink("../../bin/game", base / "tree/lib/deep/game");
        // Whatever the umask: only the changes of the case let anyone else in.
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            if (entry.is_symlink()) continue;
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
        }
        c.change(base);
        const gid_t files_group = group_of(base / "tree/lib/deep/libgame.so");
        const gid_t primary = c.private_group ? files_group : kStaffGroup + 1;

        std::optional<UntrustedEntry> expected = c.expected;
        if (expected) {
            expected->entry = base / expected->entry;
            if (expected->shared) expected->shared->folder = base / expected->shared->folder;
            if (expected->leads_to) expected->leads_to = base / *expected->leads_to;
        }
        EXPECT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), accounts_with(primary, files_group), c.links),
                  expected)
            << c.label;
    }
}

// Who else may write an entry, as its access list says: with a list the mode's group bits are its
// mask, so where they hold no write no named entry can write either, while a folder's default
// list hands write down to what is made in it whatever its own bits say.
TEST(FindUntrustedEntry, AccessListsCountWithinTheirMaskAndDefaultListsWhateverTheMode) {
    {
        TempDir probe;
        if (auto why = testing::acl_unavailable_in(probe.path())) GTEST_SKIP() << *why;
    }
    const std::string other = std::to_string(kOtherUser);
    const std::string staff = std::to_string(kStaffGroup);
    struct Case {
        const char* label;
        const char* entry;                  // under <base>/tree
        std::vector<std::string> setfacl;   // before the entry's path
        std::optional<fs::perms> mode;      // set afterwards
        bool private_group = true;          // the files' group is the user's private group
        std::optional<SharedFolder> expected;  // its folder under <base>/tree
    };
    const Case cases[] = {
        {"no list, and no one else in the mode", "lib/deep/libgame.so", {}, std::nullopt, true, std::nullopt},
        {"no list, and the mode lets another group write", "lib/deep/libgame.so", {}, fs::perms(0664), false,
         SharedFolder{"lib/deep/libgame.so", SharedBy::Group, "staff"}},
        {"a named user who may write", "lib/deep/libgame.so", {"-m", "u:" + other + ":rw"}, std::nullopt, true,
         SharedFolder{"lib/deep/libgame.so", SharedBy::User, "bob"}},
        {"a named group that may write", "lib/deep/libgame.so", {"-m", "g:" + staff + ":rw"}, std::nullopt, true,
         SharedFolder{"lib/deep/libgame.so", SharedBy::Group, "staff"}},
        {"a named user whose write the mask takes away", "lib/deep/libgame.so", {"-m", "u:" + other + ":rw,m::r"},
         std::nullopt, true, std::nullopt},
        {"a named user's write taken away by chmod", "lib/deep/libgame.so", {"-m", "u:" + other + ":rw"},
         fs::perms(0644), true, std::nullopt},
        {"a named user who may only read, the group class writing", "lib/deep/libgame.so",
         {"-m", "u:" + other + ":r,g::rw"}, std::nullopt, true, std::nullopt},
        {"another user in a folder's default list, its own bits without group write", "lib/deep",
         {"-d", "-m", "u:" + other + ":rwx"}, fs::perms(0755), true,
         SharedFolder{"lib/deep", SharedBy::User, "bob", true}},
        {"everyone in the default list of the tree itself", "", {"-d", "-m", "o::rwx"}, fs::perms(0755), true,
         SharedFolder{"", SharedBy::Everyone, "", true}},
        {"another user in a folder's access list only, after chmod 755", "lib", {"-m", "u:" + other + ":rwx"},
         fs::perms(0755), true, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        testing::write_file(base / "tree/bin/game", "#!/bin/sh\n");
        testing::write_file(base / "tree/lib/deep/libgame.so", "library");
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
        }
        fs::permissions(base / "tree", fs::perms(0755));
        const fs::path entry = std::string_view(c.entry).empty() ? base / "tree" : base / "tree" / c.entry;
        if (!c.setfacl.empty()) {
            std::vector<std::string> arguments = c.setfacl;
            arguments.push_back(entry.string());
            ASSERT_EQ(testing::run_setfacl(arguments), 0) << c.label;
        }
        if (c.mode) fs::permissions(entry, *c.mode);
        const gid_t files_group = group_of(base / "tree/lib/deep/libgame.so");
        const gid_t primary = c.private_group ? files_group : kStaffGroup + 1;

        std::optional<UntrustedEntry> expected;
        if (c.expected) {
            SharedFolder shared = *c.expected;
            shared.folder = entry;
            expected = UntrustedEntry{.entry = entry, .shared = shared, .leads_to = std::nullopt};
        }
        EXPECT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), accounts_with(primary, files_group)), expected)
            << c.label;
    }
}

// A walk reads an entry's access lists again only when its change time has moved since a walk found
// them absent; any list set since moves it, even one that leaves the mode as it was, so a list
// given to another account after an earlier walk is never missed.
TEST(FindUntrustedEntry, AListSetAfterAnEarlierWalkIsFound) {
    {
        TempDir probe;
        if (auto why = testing::acl_unavailable_in(probe.path())) GTEST_SKIP() << *why;
    }
    const std::string other = std::to_string(kOtherUser);
    struct Case {
        const char* label;
        const char* entry;                 // under <base>/tree
        std::vector<std::string> setfacl;  // before the entry's path; the mode stays as it is
        SharedFolder expected;             // its folder under <base>/tree
    };
    const Case cases[] = {
        {"a group-writable file given to another user", "lib/libgame.so", {"-m", "u:" + other + ":rw"},
         SharedFolder{"", SharedBy::User, "bob"}},
        {"a group-writable folder given to another user", "lib", {"-m", "u:" + other + ":rwx"},
         SharedFolder{"", SharedBy::User, "bob"}},
        {"a folder whose default list hands write down", "lib", {"-d", "-m", "u:" + other + ":rwx"},
         SharedFolder{"", SharedBy::User, "bob", true}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        testing::write_file(base / "tree/lib/libgame.so", "library");
        // Group-writable, as under umask 002, by the user's private group: the lists must be read.
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0775 : 0664));
        }
        const fs::path entry = base / "tree" / c.entry;
        const gid_t own = group_of(entry);
        const AccountDatabase accounts = accounts_with(own, own);
        // Long enough after the tree was made for its change times to count as settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), accounts), std::nullopt) << c.label;
        ASSERT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), accounts), std::nullopt) << c.label;
        const auto mode_before = fs::symlink_status(entry).permissions();

        std::vector<std::string> arguments = c.setfacl;
        arguments.push_back(entry.string());
        ASSERT_EQ(testing::run_setfacl(arguments), 0) << c.label;
        ASSERT_EQ(fs::symlink_status(entry).permissions(), mode_before) << c.label << ": the mode alone tells it";
        SharedFolder shared = c.expected;
        shared.folder = entry;
        EXPECT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), accounts),
                  (UntrustedEntry{.entry = entry, .shared = shared, .leads_to = std::nullopt}))
            << c.label;
    }
}

// A group-writable file whose lists an earlier walk found absent is judged from its mode, but with
// the user's groups as the account database says now: a group that is no longer the user's alone
// lets someone else write it.
TEST(FindUntrustedEntry, ARememberedFileIsJudgedByTheGroupsAsTheyAreNow) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    const fs::path file = base / "tree/lib/libgame.so";
    testing::write_file(file, "library");
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0664));
    }
    const gid_t files_group = group_of(file);
    // Long enough after the tree was made for its change times to count as settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const AccountDatabase alone = accounts_with(files_group, files_group);
    ASSERT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), alone), std::nullopt);
    ASSERT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), alone), std::nullopt);

    const AccountDatabase shared = accounts_with(files_group == kOtherGroup + 1 ? kOtherGroup + 2 : kOtherGroup + 1,
                                                 files_group);
    EXPECT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), shared),
              (UntrustedEntry{.entry = file, .shared = SharedFolder{file, SharedBy::Group, "staff"}, .leads_to = {}}));
    EXPECT_EQ(find_untrusted_entry(base / "tree", ::geteuid(), alone), std::nullopt);
}

// A single file is a tree of its own; one that does not exist holds nothing to judge.
TEST(FindUntrustedEntry, AFileIsATreeOfItsOwnAndNothingIsNothing) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    testing::write_file(base / "installed.json", "{}");
    const gid_t own = group_of(base / "installed.json");
    const AccountDatabase accounts = accounts_with(own, own);
    EXPECT_EQ(find_untrusted_entry(base / "installed.json", ::geteuid(), accounts), std::nullopt);
    EXPECT_EQ(find_untrusted_entry(base / "missing.json", ::geteuid(), accounts), std::nullopt);
    fs::permissions(base / "installed.json", fs::perms(0666));
    EXPECT_EQ(find_untrusted_entry(base / "installed.json", ::geteuid(), accounts),
              (UntrustedEntry{base / "installed.json", SharedFolder{base / "installed.json", SharedBy::Everyone, ""},
                              std::nullopt}));
}

}  // namespace
}  // namespace vorn
