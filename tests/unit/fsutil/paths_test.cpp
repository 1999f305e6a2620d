/*
 * Checks the path helpers: comparison keys, joining an untrusted relative path to a root, lexical
 * and link-following resolution, and the decision whether a folder may hold the user's data.
 * Text-based helpers are run over tables of fixed strings, while those that ask the file system
 * get a fresh TempDir with folders, links or permissions set up first. Two kinds of '..' are kept
 * apart: normalize_path_lexically works on the text alone, and resolve_path goes where links lead.
 * Some tests change process-wide state, the current folder or the umask, so they must not run
 * beside other threads that depend on it. Checks that rest on missing write permission are skipped
 * for root.
 */
#include "fsutil/paths.h"

#include "support/process_limits.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// The effective user is the one the kernel checks for file access. Root passes over the permission
// bits, so a folder made read-only would still be writable and the tests built on that would fail.
bool running_as_root() { return ::geteuid() == 0; }

TEST(PathCompareKey, KeepsTextAndCaseButDropsTrailingSlashes) {
    struct Case {
        const char* label;
        std::string path;
        std::string expected;
    };
    // The key is made from text alone and the paths need not exist. Trailing slashes go, but at
    // least one character is left, so "//" becomes "/" and not an empty key. The literal is split
    // after "\xff" because 'b' is itself a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"trailing slash removed", "/home/me/Games/", "/home/me/Games"},
        {"several trailing slashes removed", "/home/me/Games///", "/home/me/Games"},
        {"the root stays the root", "/", "/"},
        {"a root written twice is still the root", "//", "/"},
        {"case is kept", "/Home/ME", "/Home/ME"},
        {"backslashes are ordinary characters", "a\\b\\", "a\\b\\"},
        {"relative paths are kept as they are", "games/data/", "games/data"},
        {"invalid UTF-8 becomes U+FFFD", "/tmp/a\xff" "b", "/tmp/a\xEF\xBF\xBD" "b"},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(path_compare_key(c.path), c.expected) << c.label;
}

TEST(SafeJoin, AcceptsPlainRelativePaths) {
    const fs::path root = "/data/game";
    struct Case {
        const char* label;
        std::string relative;
        fs::path expected;
    };
    // A '.' or an empty part is skipped by the check, not removed from the result: "a/./b" comes
    // back with the '.' still in it. Two dots count as a step up only when they are the whole
    // part, so "a..b" is an ordinary name.
    const Case cases[] = {
        {"backslashes become slashes", "mods\\a.jar", "/data/game/mods/a.jar"},
        {"a '.' inside is skipped", "a/./b", "/data/game/a/./b"},
        {"an empty part is skipped", "a//b", "/data/game/a//b"},
        {"a trailing '.' is skipped", "a/.", "/data/game/a/."},
        {"a trailing slash", "a/b/", "/data/game/a/b/"},
        {"dots inside a name", "a..b/.hidden", "/data/game/a..b/.hidden"},
    };
    for (const auto& c : cases) {
        const auto joined = safe_join(root, c.relative);
        // Fatal, because the next check dereferences the result, which holds no path after a
        // refusal.
        ASSERT_TRUE(joined.has_value()) << c.label << ": " << joined.error().detail;
        // The native texts are compared because fs::path equality goes part by part and would take
        // "a//b" and "a/b" for the same path.
        EXPECT_EQ(joined->native(), c.expected.native()) << c.label;
    }
}

TEST(SafeJoin, RefusesPathsThatCouldLeaveTheRoot) {
    struct Case {
        const char* label;
        std::string relative;
        std::string shown;  // the forward-slash form named in the error
    };
    // Backslashes are turned into slashes before the checks, so "\\a" is refused as the absolute
    // path "/a" and the error shows that form. A colon is refused anywhere in the text, which
    // covers drive prefixes. Any '..' part is refused, even in "a/../b", which would have stayed
    // below the root. A '.' is refused at the start, though it is accepted further in.
    const Case cases[] = {
        {"empty", "", ""},
        {"absolute", "/a", "/a"},
        {"absolute with a backslash", "\\a", "/a"},
        {"a drive-relative path", "C:x", "C:x"},
        {"a drive-absolute path", "C:\\x", "C:/x"},
        {"a colon inside a name", "a:b", "a:b"},
        {"a leading '.'", "./a", "./a"},
        {"'.' alone", ".", "."},
        {"'..' inside", "a/../b", "a/../b"},
        {"'..' at the end", "a/..", "a/.."},
        {"'..' alone", "..", ".."},
        {"a network share", "\\\\server\\share\\x", "//server/share/x"},
    };
    for (const auto& c : cases) {
        const auto joined = safe_join("/data/game", c.relative);
        ASSERT_FALSE(joined.has_value()) << c.label << " was accepted as " << joined->string();
        // The whole error is compared, so changing the wording of the message breaks this test
        // too.
        EXPECT_EQ(joined.error(), AppError::integrity("unsafe path in manifest: " + c.shown)) << c.label;
    }
}

TEST(NormalizePathLexically, ResolvesDotsWithoutClimbingAboveTheStart) {
    struct Case {
        const char* label;
        fs::path path;
        fs::path expected;
    };
    // A '..' with nothing left to remove is dropped. In "/a/b/../../.." the first two remove b and
    // a, and the third finds only the root and changes nothing. A relative path can therefore end
    // up empty, as "a/.." does, and callers have to expect that.
    const Case cases[] = {
        {"'.' dropped, '..' removes the part before", "a/./b/../c", "a/c"},
        {"a leading '..' of a relative path disappears", "../a", "a"},
        {"'..' never climbs above the root", "/../x", "/x"},
        {"climbing back to the root", "/a/b/../../..", "/"},
        {"everything removed", "a/..", ""},
        {"trailing slash and leading '.'", "./a/b/", "a/b"},
        {"nothing to do", "/usr/share", "/usr/share"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path_lexically(c.path).native(), c.expected.native()) << c.label;
}

TEST(PathIsWithin, ComparesWholePartsUnderTheCanonicalFolder) {
    TempDir tmp;
    // The cases are built on the canonical name, so a link somewhere above the temporary folder
    // cannot change the answers.
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "data" / "sub");
    // "data-old" begins with the text "data", so a plain prefix comparison would wrongly place it
    // inside "data".
    fs::create_directories(base / "data-old");
    fs::create_directory_symlink(base / "data", base / "link");

    struct Case {
        const char* label;
        fs::path path;
        fs::path folder;
        bool expected;
    };
    // The folder may be given through a link or with '..' and is resolved before the comparison.
    // One that does not exist contains nothing, not even itself.
    const Case cases[] = {
        {"the folder itself", base / "data", base / "data", true},
        {"a file below it", base / "data" / "sub" / "x.txt", base / "data", true},
        {"a sibling whose name starts alike", base / "data-old" / "x", base / "data", false},
        {"the folder's parent", base, base / "data", false},
        {"a folder given through a link", base / "data" / "sub", base / "link", true},
        {"a folder given with '..'", base / "data" / "sub", base / "data-old" / ".." / "data", true},
        {"a folder that does not exist", base / "missing", base / "missing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_is_within(c.path, c.folder), c.expected) << c.label;
}

// The kernel follows a link where it meets it and takes a ".." from where the link led; only the
// part that does not exist yet is read as written.
TEST(ResolvePath, WalksThePathAsTheKernelDoes) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    // Every link sits in "home" and most lead into "other", so a '..' taken after a link ends up
    // somewhere else than one taken from the text. The target of "relative" is read from the
    // folder the link is in: from "home", "../other/sub/deep" is "other/sub/deep". The last two
    // links point at each other and never reach a folder.
    fs::create_directories(base / "home");
    fs::create_directories(base / "other/sub/deep");
    fs::create_directory_symlink(base / "other/sub", base / "home/link");
    fs::create_directory_symlink("../other/sub/deep", base / "home/relative");
    fs::create_directory_symlink("link", base / "home/chained");
    fs::create_directory_symlink(base / "other/not-yet", base / "home/dangling");
    fs::create_symlink(base / "home/loop-b", base / "home/loop-a");
    fs::create_symlink(base / "home/loop-a", base / "home/loop-b");
    struct Case {
        const char* label;
        fs::path path;                      // under <base>
        std::optional<fs::path> expected;   // under <base>; none: cannot be resolved
        // The folders in which links were met along the way. "home/chained" passes two links,
        // chained and link, but both lie in "home", which is listed once.
        std::vector<fs::path> link_folders; // under <base>
    };
    // For "home/link/../../home" the link leads to other/sub, the first '..' to other, the second
    // to the base, and the last step to home. Read as text it would have climbed above the base.
    // In "home/new/../link/x" the folder "new" does not exist, so its '..' simply takes it back,
    // and the link after it is still followed.
    const std::vector<Case> cases = {
        {"no link", "home/x", "home/x", {}},
        {"a link", "home/link/x", "other/sub/x", {"home"}},
        {"a '..' after a link leaves where the link leads", "home/link/../vdata", "other/vdata", {"home"}},
        {"two of them", "home/link/../../home", "home", {"home"}},
        {"a relative link", "home/relative/../x", "other/sub/x", {"home"}},
        {"a link to a link", "home/chained/..", "other", {"home"}},
        {"a link to what does not exist yet", "home/dangling/x", "other/not-yet/x", {"home"}},
        {"a '..' in the part still to be made", "home/new/../link/x", "other/sub/x", {"home"}},
        {"'.' steps and a trailing slash", "home/./link/./x/", "other/sub/x", {"home"}},
        {"links that lead round in a loop", "home/loop-a/x", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_path(base / c.path);
        // Fatal, because the checks below dereference both values. After it, either both are there
        // or neither is, and the loop case is left at the next line.
        ASSERT_EQ(resolved.has_value(), c.expected.has_value()) << c.label;
        if (!resolved) continue;
        EXPECT_EQ(resolved->path, base / *c.expected) << c.label;
        std::vector<fs::path> folders;
        for (const auto& f : c.link_folders) folders.push_back(base / f);
        EXPECT_EQ(resolved->link_folders, folders) << c.label;
    }
}

// Folders the system empties at restart and everyone may write, reached through a link from a
// name that reads as the user's own, are refused as they are when typed.
TEST(IsProtectedDir, SystemFoldersReachedThroughALink) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "mine");
    struct Case {
        const char* label;
        fs::path target;
    };
    const Case cases[] = {
        {"shared memory", "/dev/shm/vorn-data"},
        {"the lock folder", "/run/lock/vorn-data"},
        {"the lock folder by its old name", "/var/lock/vorn-data"},
        {"a system folder", "/usr/share/vorn-data"},
    };
    for (const auto& c : cases) {
        const fs::path link = base / "mine" / "link";
        // The same link name is used for every target and creating a link over an existing one
        // fails, so the old one goes first. In the first round there is nothing to remove, which
        // fs::remove does not treat as an error.
        fs::remove(link);
        fs::create_symlink(c.target, link);
        EXPECT_TRUE(is_protected_dir(c.target)) << c.label << ", typed";
        EXPECT_TRUE(is_protected_dir(link)) << c.label << ", through a link";
        EXPECT_TRUE(is_protected_dir(link / "deeper")) << c.label << ", below a link";
    }
    fs::create_directory_symlink("/dev/shm", base / "mine/shm");
    EXPECT_TRUE(is_protected_dir(base / "mine/shm/x/../y")) << "a '..' below a link into shared memory";
    // The link leads to /dev/shm, the two '..' go up to /dev and then to the root, and the rest
    // spells out the way back to base/mine/x. Passing through a system folder does not matter;
    // where the path ends does.
    EXPECT_FALSE(is_protected_dir(base / "mine/shm/../../" / base.relative_path() / "mine/x"))
        << "a '..' that leads back out to the user's folder";
}

TEST(IsProtectedDir, SystemFoldersAndWhatIsBelowThem) {
    struct Case {
        const char* label;
        fs::path path;
    };
    // Dots are resolved before the path is judged: "/home/../var/lib" is /var/lib, and "/tmp/.."
    // is the root. A path below a system folder is protected whether or not it exists.
    const Case cases[] = {
        {"the root", "/"},
        {"a system folder", "/usr"},
        {"a system folder with a trailing slash", "/etc/"},
        {"below a system folder", "/usr/local/games"},
        {"below a system folder that does not exist yet", "/opt/vorn/data"},
        {"'..' resolved before the check", "/home/../var/lib"},
        {"the root through '..'", "/tmp/.."},
    };
    for (const auto& c : cases) EXPECT_TRUE(is_protected_dir(c.path)) << c.label;
}

TEST(IsSystemFolder, TheSystemsOwnFoldersAndNotTheDrivesAndHomesBesideThem) {
    struct Case {
        const char* label;
        fs::path path;
        bool system;
    };
    // Names are compared by whole steps, so "/usr2" is not "/usr" and "/run/mediax" gains nothing
    // from "/run/media". Within /run, a path is let out only from /run/media/<user>/<drive>
    // downwards; "/run/media/u" is one step short and stays a system folder. Dots are resolved
    // first: "/run/media/u/../../user/1000/x" is really /run/user/1000/x, and "/var/home/../lib/x"
    // is /var/lib/x.
    const Case cases[] = {
        {"a removable drive", "/run/media/u/drive/x", false},
        {"a removable drive itself", "/run/media/u/drive/", false},
        {"a home kept under /var", "/var/home/u/x", false},
        // /run is emptied at every restart, /run/user/<uid> at every logout.
        {"the user's runtime folder", "/run/user/1000/x", true},
        {"a new folder in /run", "/run/vorn", true},
        {"the folder the drives are mounted in", "/run/media", true},
        {"a user's folder of drives", "/run/media/u", true},
        {"a drive step that climbs into the runtime folders", "/run/media/u/../../user/1000/x", true},
        {"a name that only starts like the drives' folder", "/run/mediax/u/drive", true},
        {"a site folder", "/srv/games/vorn", false},
        {"a drive under /media", "/media/u/drive", false},
        {"an ordinary home", "/home/u/VornClient-data", false},
        {"a name that only starts like a system folder", "/usr2/x", false},
        {"the packages' state", "/var/lib/x", true},
        {"below /usr", "/usr/x", true},
        {"/etc itself", "/etc", true},
        {"a cache the system keeps", "/var/cache/vorn", true},
        {"the system's logs", "/var/log/", true},
        {"/var itself", "/var", true},
        {"/run itself", "/run/", true},
        {"the service manager's runtime state", "/run/systemd/x", true},
        {"an added program", "/opt/vorn", true},
        {"a library folder", "/lib64/x", true},
        {"the kernel's folders", "/proc/1/cwd", true},
        {"the root", "/", true},
        {"a home step that climbs into the system", "/var/home/../lib/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_folder(c.path), c.system) << c.label;
}

TEST(IsProtectedDir, WritableFoldersAreNot) {
    TempDir tmp;
    EXPECT_FALSE(is_protected_dir(tmp.path())) << "an existing writable folder";
    // Neither "new" nor "data" exists, so the answer comes from the temporary folder above them,
    // which is writable.
    EXPECT_FALSE(is_protected_dir(tmp.path() / "new" / "data")) << "a folder that does not exist yet";
    EXPECT_FALSE(is_protected_dir(tmp.path().string() + "/")) << "trailing slash";
}

TEST(IsProtectedDir, RelativePathsAreTakenAgainstTheCurrentFolder) {
    TempDir tmp;
    // The current folder belongs to the whole process. It is put back before the results are
    // checked, so that later tests do not start in "/" or in a temporary folder that is gone.
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    // Despite its name, this holds the answer of is_protected_dir, so false is the result wanted
    // for a writable place.
    const bool writable_relative = is_protected_dir("games/data");
    // From the root, "usr/lib" means /usr/lib. The same text under the temporary folder would be
    // an ordinary new folder.
    fs::current_path("/");
    const bool system_relative = is_protected_dir("usr/lib");
    fs::current_path(previous);

    EXPECT_FALSE(writable_relative);
    EXPECT_TRUE(system_relative);
}

TEST(IsProtectedDir, FoldersTheUserCannotWriteAre) {
    if (running_as_root()) GTEST_SKIP() << "root can write everywhere";
    TempDir tmp;
    const fs::path locked = tmp.path() / "locked";
    fs::create_directory(locked);
    // Without the write bit the owner can still enter and list the folder but can make nothing in
    // it, so what fails is the writing and not the lookup.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_TRUE(is_protected_dir(locked)) << "the folder itself";
    EXPECT_TRUE(is_protected_dir(locked / "new" / "data")) << "judged on the nearest existing ancestor";
}

TEST(WriteProbe, CreatesTheFolderAndLeavesNoProbeBehind) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "a" / "b";

    EXPECT_TRUE(write_probe(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // The probe has to try a real write to know the answer, so an empty folder afterwards shows
    // that it cleaned up what it wrote.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(write_probe(folder)) << "an existing folder";
}

// The folders the probe makes are where the data folder goes: the user's alone from the start,
// whatever the umask or the folder above would pass on, or the launcher refuses its own data folder.
TEST(WriteProbe, TheFoldersItMakesAreTheUsersAlone) {
    // Under umask 002 a folder made in the usual way comes out as 0775, writable by the group.
    // Expecting 0755 below shows that the probe does not leave the mode to the umask.
    const testing::Umask sharing(002);
    for (const auto& c : testing::places_that_pass_on()) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path parent = tmp.path() / "parent";
        fs::create_directories(parent);
        // A place that cannot be set up on this machine gives back a reason. The case is then
        // reported and passed over, since it says nothing about the probe, and the other places
        // are still tried.
        if (auto why = c.prepare(parent)) {
            std::cout << "[  SKIPPED ] " << c.label << ": " << *why << "\n";
            continue;
        }
        // Two levels are asked for at once, because the folder made on the way must be as private
        // as the last one.
        ASSERT_TRUE(write_probe(parent / "vdata" / "inner"));
        for (const fs::path& made : {parent / "vdata", parent / "vdata" / "inner"}) {
            struct stat st {};
            // lstat looks at the entry itself, so a link standing in place of the folder would not
            // be mistaken for it.
            ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
            // The mask 07777 takes in the setuid, setgid and sticky bits besides the permissions.
            // A setgid bit inherited from the parent would show up as 02755 and fail here.
            EXPECT_EQ(st.st_mode & 07777, 0755U) << made;
            // A folder made in a setgid folder takes over that folder's group, so the group is
            // checked apart from the mode.
            EXPECT_EQ(st.st_gid, ::getegid()) << made;
            EXPECT_FALSE(testing::has_acl_entries(made)) << made;
        }
    }
}

TEST(WriteProbe, FailsWhereNothingCanBeWritten) {
    TempDir tmp;
    const fs::path file = tmp.path() / "file";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the probe meets it.
    std::ofstream(file) << "x";
    EXPECT_FALSE(write_probe(file)) << "a file in place of the folder";
    EXPECT_FALSE(write_probe(file / "below")) << "a folder below a file";

    // Skipped here and not at the top, because a file in place of a folder stops root too, and the
    // checks above hold for every user.
    if (running_as_root()) GTEST_SKIP() << "root can write everywhere";
    const fs::path locked = tmp.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_probe(locked)) << "a read-only folder";
    EXPECT_FALSE(write_probe(locked / "new")) << "a folder that cannot be created";
}

}  // namespace
}  // namespace vorn
