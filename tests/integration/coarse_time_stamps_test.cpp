// What the launcher remembers between two checks of the same files (the access lists it found
// absent, the record's last parse) on a file system whose time stamps are whole seconds: a change
// made within the same second as a check leaves every time stamp as that check saw it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/tree_trust.h"
#include "installer/install_record.h"
#include "support/coarse_file_system.h"
#include "support/shared_folders.h"
#include "support/text_files.h"

namespace vorn {

void PrintTo(const UntrustedEntry& found, std::ostream* out) {
    *out << found.entry;
    if (found.shared) *out << " by " << static_cast<int>(found.shared->by) << " '" << found.shared->who << "'";
}

namespace {

namespace fs = std::filesystem;

using testing::CoarseStampFileSystem;

constexpr uid_t kOtherUser = 42002;
constexpr gid_t kOtherGroup = 42002;
// Past the kernel's clock tick after a change, and well within its second.
constexpr auto kPastTheTick = std::chrono::milliseconds(200);
// A busy machine may spread a try over two seconds, which shows nothing; it is tried again.
constexpr int kTries = 5;

// The user, whose primary group `own` is private, and another user.
AccountDatabase accounts_with_private_group(gid_t own) {
    auto accounts = std::make_shared<std::map<uid_t, AccountEntry>>(
        std::map<uid_t, AccountEntry>{{::geteuid(), {"me", own}}, {kOtherUser, {"bob", kOtherGroup}}});
    auto groups = std::make_shared<std::map<gid_t, GroupEntry>>(
        std::map<gid_t, GroupEntry>{{own, {"me", {}}}, {kOtherGroup, {"bob", {}}}});
    return AccountDatabase{
        .account = [accounts](uid_t uid) -> std::optional<AccountEntry> {
            const auto found = accounts->find(uid);
            return found == accounts->end() ? std::nullopt : std::optional(found->second);
        },
        .group = [groups](gid_t gid) -> std::optional<GroupEntry> {
            const auto found = groups->find(gid);
            return found == groups->end() ? std::nullopt : std::optional(found->second);
        },
    };
}

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Whether `after` carries every time stamp and the inode `before` had: a check that remembered
// `before` would take `after` for it.
bool same_stamps(const struct stat& before, const struct stat& after) {
    return before.st_ino == after.st_ino && before.st_mode == after.st_mode && before.st_size == after.st_size &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

void give_another_user_write(const fs::path& entry, bool by_default) {
    std::vector<std::string> arguments;
    if (by_default) arguments.emplace_back("-d");
    arguments.insert(arguments.end(), {"-m", fmt::format("u:{}:rw{}", kOtherUser, by_default ? "x" : ""),
                                       entry.string()});
    ASSERT_EQ(testing::run_setfacl(arguments), 0) << entry;
}

// A walk that found an entry's lists absent must still find a list given to another user, or the
// entry swapped for one that has such a list, made within the same second as the walk. On such a
// file system that keeps every time stamp the walk saw, and the freed inode goes to the new file.
TEST(CoarseTimeStamps, AListOrASwapWithinTheSecondOfAWalkIsFound) {
    const CoarseStampFileSystem mounted;
    if (const auto& why = mounted.unavailable()) GTEST_SKIP() << *why;
    if (auto why = testing::acl_unavailable_in(mounted.path())) GTEST_SKIP() << *why;
    struct Case {
        const char* label;
        const char* entry;  // under the tree
        std::function<void(const fs::path&)> change;
        SharedFolder expected;  // its folder is the entry
    };
    const Case cases[] = {
        {"a list given to another user on a group-writable file", "lib/libgame.so",
         [](const fs::path& entry) { give_another_user_write(entry, false); },
         SharedFolder{"", SharedBy::User, "bob"}},
        {"a default list that hands write down on a group-writable folder", "lib",
         [](const fs::path& entry) { give_another_user_write(entry, true); },
         SharedFolder{"", SharedBy::User, "bob", true}},
        {"the file swapped for one with a list given to another user", "lib/libgame.so",
         [](const fs::path& entry) {
             fs::remove(entry);
             testing::write_file(entry, "library");
             fs::permissions(entry, fs::perms(0664));
             give_another_user_write(entry, false);
         },
         SharedFolder{"", SharedBy::User, "bob"}},
    };
    std::vector<std::string> never_shown;
    int trees = 0;
    for (const Case& c : cases) {
        bool shown = false;
        for (int attempt = 0; attempt < kTries && !shown; ++attempt) {
            const fs::path tree = mounted.path() / fmt::format("tree{}", trees++);
            const fs::path entry = tree / c.entry;
            testing::wait_for_the_next_second();
            // Group-writable, as under umask 002, by the user's private group: the lists must be read.
            testing::write_file(tree / "lib/libgame.so", "library");
            for (const fs::path& made : {tree, tree / "lib", tree / "lib/libgame.so"}) {
                fs::permissions(made, fs::perms(fs::is_directory(made) ? 0775 : 0664));
            }
            const AccountDatabase accounts = accounts_with_private_group(stat_of(entry).st_gid);
            const struct stat walked = stat_of(entry);
            std::this_thread::sleep_for(kPastTheTick);
            ASSERT_EQ(find_untrusted_entry(tree, ::geteuid(), accounts), std::nullopt) << c.label;

            c.change(entry);
            if (::testing::Test::HasFatalFailure()) return;
            shown = same_stamps(walked, stat_of(entry));
            SharedFolder shared = c.expected;
            shared.folder = entry;
            EXPECT_EQ(find_untrusted_entry(tree, ::geteuid(), accounts),
                      (UntrustedEntry{.entry = entry, .shared = shared, .leads_to = std::nullopt}))
                << c.label << (shown ? " (its time stamps as the walk saw them)" : "");
            fs::remove_all(tree);
        }
        if (!shown) never_shown.emplace_back(c.label);
    }
    if (!never_shown.empty()) {
        GTEST_SKIP() << "the machine was too busy to make these within the second of their walk: "
                     << fmt::format("{}", fmt::join(never_shown, "; "));
    }
}

// The record rewritten in place within the same second as a read that kept its parse, with its
// size as it was: the next read parses it anew and finds the file it now calls changed.
TEST(CoarseTimeStamps, ARecordRewrittenWithinTheSecondOfItsReadIsReadAnew) {
    const CoarseStampFileSystem mounted;
    if (const auto& why = mounted.unavailable()) GTEST_SKIP() << *why;
    constexpr std::string_view kTree = "builds/stable";
    const std::string recorded_size = "1234";
    bool shown = false;
    for (int attempt = 0; attempt < kTries && !shown; ++attempt) {
        const fs::path data = mounted.path() / fmt::format("data{}", attempt);
        testing::write_file(data / kTree / "game.jar", std::string(std::stoul(recorded_size), 'x'));
        testing::wait_for_the_next_second();
        const auto recorded = record_install_trees(data, {InstallTree{data / kTree, std::nullopt}}, {}, true);
        ASSERT_TRUE(recorded) << app_error_message(recorded.error());
        const fs::path record = data / kInstallRecordFile;
        const struct stat read = stat_of(record);
        std::this_thread::sleep_for(kPastTheTick);
        ASSERT_TRUE(recorded_tree_matches(data, kTree));

        // The jar's recorded size, one digit changed in place.
        std::string text = testing::read_file(record);
        const std::size_t entry = text.find("\"game.jar\":[");
        ASSERT_NE(entry, std::string::npos) << text;
        const std::size_t at = text.find("," + recorded_size + ",", entry);
        ASSERT_NE(at, std::string::npos) << text;
        text[at + recorded_size.size()] = '5';
        const int fd = ::open(record.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
        ::close(fd);
        ASSERT_EQ(written, static_cast<ssize_t>(text.size()));
        shown = same_stamps(read, stat_of(record));

        EXPECT_FALSE(recorded_tree_matches(data, kTree))
            << "the record was taken as it was before its change" << (shown ? " (its time stamps as read)" : "");
        fs::remove_all(data);
    }
    if (!shown) GTEST_SKIP() << "the machine was too busy to rewrite the record within the second of its read";
}

}  // namespace
}  // namespace vorn
