#include "fsutil/set_aside.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A folder on another file system than the usual temporary folder, where a rename cannot go.
constexpr const char* kOtherFileSystem = "/dev/shm";
constexpr uid_t kAnotherAccount = 4242;

dev_t device_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::vector<std::string> names_below(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(fs::relative(it->path(), folder).string());
    }
    return names;
}

PrivateFolder open_folder(const fs::path& folder) {
    fs::create_directories(folder);
    auto opened = PrivateFolder::open(folder);
    if (!opened) throw std::runtime_error(app_error_message(opened.error()));
    return std::move(*opened);
}

// What is set aside arrives whole, a link as a link, every file 0600 and every folder 0700 whatever
// modes it had; nothing at a taken name is written over, and the source is gone only once it arrived.
void expect_set_aside_whole_and_private(const fs::path& from_root, const fs::path& to_root) {
    const fs::path from = from_root / "saves";
    write_file(from / "world/level.dat", "a world");
    write_file(from / "notes.txt", "notes");
    fs::create_symlink("world/level.dat", from / "latest");
    ::chmod((from / "notes.txt").c_str(), 0666);
    ::chmod((from / "world").c_str(), 0777);
    write_file(to_root / "saves/keep.txt", "kept");

    const PrivateFolder to = open_folder(to_root);
    const auto moved = to.set_aside(from, FreeName{"saves", ""});
    ASSERT_TRUE(moved) << app_error_message(moved.error());
    EXPECT_EQ(*moved, to_root / "saves-2");
    EXPECT_EQ(read_file(to_root / "saves/keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(to_root / "saves/notes.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << "the source stayed";
    EXPECT_EQ(read_file(*moved / "world/level.dat"), "a world");
    EXPECT_EQ(read_file(*moved / "notes.txt"), "notes");
    EXPECT_EQ(fs::read_symlink(*moved / "latest"), "world/level.dat");
    EXPECT_EQ(mode_of(*moved), 0700u);
    EXPECT_EQ(mode_of(*moved / "world"), 0700u);
    EXPECT_EQ(mode_of(*moved / "world/level.dat"), 0600u);
    EXPECT_EQ(mode_of(*moved / "notes.txt"), 0600u);

    // A single file too, and the copy's refusal of a taken name loses nothing.
    write_file(from_root / "hs_err_pid7.log", "the log");
    ::chmod((from_root / "hs_err_pid7.log").c_str(), 0644);
    const auto log = to.move_in(from_root / "hs_err_pid7.log");
    ASSERT_TRUE(log) << app_error_message(log.error());
    EXPECT_EQ(mode_of(*log), 0600u);
    write_file(from_root / "hs_err_pid7.log", "a second log");
    EXPECT_FALSE(to.move_in(from_root / "hs_err_pid7.log")) << "moved over a taken name";
    EXPECT_EQ(read_file(from_root / "hs_err_pid7.log"), "a second log");
    EXPECT_EQ(read_file(*log), "the log");
}

TEST(SetAside, RenamesWholeAndPrivateNeverOverAName) {
    TempDir dir;
    expect_set_aside_whole_and_private(dir / "from", dir / "to");
}

// Runs `body` on a thread of its own on which a rename that must not replace fails with EINVAL, as
// it does on a FUSE file system whose daemon cannot rename so (exFAT's): the filter holds for that
// thread alone. False where the kernel takes no filter.
bool on_a_thread_without_renames_that_keep(const std::function<void()>& body) {
#if defined(__x86_64__)
    bool filtered = false;
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // The flags' low half, where RENAME_NOREPLACE lies.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        };
        const sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
        filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
        if (filtered) body();
    }).join();
    return filtered;
#else
    (void)body;
    return false;
#endif
}

// Where the file system cannot rename without replacing, the free name is taken first and the
// entry renamed over only that: still whole, private, never over a name that was taken, a link
// there never followed.
TEST(SetAside, WhereNoRenameKeepsWhatIsThereTheNameIsTakenFirst) {
    TempDir dir;
    const bool filtered = on_a_thread_without_renames_that_keep([&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", RENAME_NOREPLACE), -1);
        ASSERT_EQ(errno, EINVAL) << "the filter does not stand in for such a file system";
        expect_set_aside_whole_and_private(dir / "from", dir / "to");

        const PrivateFolder reports = open_folder(dir / "reports");
        write_file(dir / "reports/hs_err_pid7.log", "first");
        fs::create_directories(dir / "elsewhere");
        fs::create_symlink(dir / "elsewhere", dir / "reports/hs_err_pid7-2.log");
        write_file(dir / "build/hs_err_pid7.log", "third");
        const auto moved =
            reports.set_aside(dir / "build/hs_err_pid7.log", free_name_keeping_ending("hs_err_pid7.log"));
        ASSERT_TRUE(moved) << app_error_message(moved.error());
        EXPECT_EQ(*moved, dir / "reports/hs_err_pid7-3.log");
        EXPECT_EQ(read_file(*moved), "third");
        EXPECT_EQ(mode_of(*moved), 0600u);
        EXPECT_EQ(read_file(dir / "reports/hs_err_pid7.log"), "first");
        EXPECT_TRUE(fs::is_symlink(dir / "reports/hs_err_pid7-2.log"));
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_FALSE(fs::exists(dir / "build/hs_err_pid7.log"));

        // A rename the kernel refuses for what it is takes back the name it took.
        fs::create_directories(dir / "reports/inner");
        const PrivateFolder inner = open_folder(dir / "reports/inner");
        EXPECT_FALSE(inner.move_in(dir / "reports")) << "a folder moved into itself";
        EXPECT_FALSE(fs::exists(dir / "reports/inner/reports")) << "the name taken for it stayed";
    });
    if (!filtered) GTEST_SKIP() << "the kernel takes no system call filter here";
}

TEST(SetAside, CopiesAcrossFileSystemsWholeAndPrivateThenRemoves) {
    TempDir here;
    if (!fs::is_directory(kOtherFileSystem) || device_of(kOtherFileSystem) == device_of(here.path())) {
        GTEST_SKIP() << kOtherFileSystem << " is not another file system here";
    }
    TempDir there{fs::path(kOtherFileSystem)};
    expect_set_aside_whole_and_private(here / "from", there / "to");
}

// A named pipe or a socket has no bytes a copy could carry, and the user cannot make one anew on the
// other side: across file systems it goes with the entry that holds it, said on standard error,
// rather than stop the move of that entry every time.
TEST(SetAside, AcrossFileSystemsWhatHoldsNoDataGoesWithItsEntryAndIsNamed) {
    TempDir here;
    if (!fs::is_directory(kOtherFileSystem) || device_of(kOtherFileSystem) == device_of(here.path())) {
        GTEST_SKIP() << kOtherFileSystem << " is not another file system here";
    }
    TempDir there{fs::path(kOtherFileSystem)};
    struct Case {
        const char* label;
        const char* entry;    // what is set aside, below the source folder
        const char* no_data;  // what in it holds no data, below the source folder
        mode_t kind;          // S_IFIFO or S_IFSOCK
        const char* data;     // a file beside it that arrives, or none
    };
    const Case cases[] = {
        {"a named pipe set aside itself", "pipe", "pipe", S_IFIFO, nullptr},
        {"a named pipe inside a folder", "zz", "zz/fifo", S_IFIFO, "zz/d/f"},
        {"a socket inside a folder", "sock-dir", "sock-dir/s", S_IFSOCK, "sock-dir/notes.txt"},
    };
    const PrivateFolder to = open_folder(there / "to");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path from = here / "from";
        fs::create_directories((from / c.no_data).parent_path());
        ASSERT_EQ(::mknod((from / c.no_data).c_str(), c.kind | 0600, 0), 0) << c.no_data;
        if (c.data != nullptr) write_file(from / c.data, "data");

        ::testing::internal::CaptureStderr();
        const auto moved = to.move_in(from / c.entry);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(moved) << app_error_message(moved.error());
        EXPECT_FALSE(fs::exists(fs::symlink_status(from / c.entry))) << "the entry stayed";
        EXPECT_FALSE(fs::exists(fs::symlink_status(there / "to" / c.no_data))) << "made anew where it went";
        if (c.data != nullptr) {
            EXPECT_EQ(read_file(there / "to" / c.data), "data");
        }
        EXPECT_NE(said.find((from / c.no_data).string()), std::string::npos) << said;
        EXPECT_NE(said.find("holds no data"), std::string::npos) << said;
        EXPECT_NE(said.find("it is removed"), std::string::npos) << said;
    }
}

// The numbered names first, then a folder nobody had a name for; what lies at a taken name, a link
// of someone else's among them, is never followed or replaced.
TEST(SetAside, TakesTheFirstFreeNameThenAFreshFolder) {
    TempDir dir;
    const PrivateFolder reports = open_folder(dir / "reports");
    write_file(dir / "reports/hs_err_pid7.log", "first");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "reports/hs_err_pid7-2.log");
    write_file(dir / "build/hs_err_pid7.log", "third");
    const auto moved = reports.set_aside(dir / "build/hs_err_pid7.log", free_name_keeping_ending("hs_err_pid7.log"));
    ASSERT_TRUE(moved) << app_error_message(moved.error());
    EXPECT_EQ(*moved, dir / "reports/hs_err_pid7-3.log");
    EXPECT_EQ(read_file(*moved), "third");
    EXPECT_EQ(read_file(dir / "reports/hs_err_pid7.log"), "first");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    write_file(dir / "reports/default.json.set-aside", "");
    for (int n = 2; n <= 100; ++n) write_file(dir / "reports" / ("default.json.set-aside-" + std::to_string(n)), "");
    write_file(dir / "build/default.json", "the profile");
    const auto fresh = reports.set_aside(dir / "build/default.json", FreeName{"default.json.set-aside", ""});
    ASSERT_TRUE(fresh) << app_error_message(fresh.error());
    EXPECT_EQ(fresh->filename(), "default.json");
    EXPECT_EQ(fresh->parent_path().parent_path(), dir / "reports");
    EXPECT_EQ(fresh->parent_path().filename().string().size(), std::string("default.json.set-aside-").size() + 12);
    EXPECT_EQ(read_file(*fresh), "the profile");
    EXPECT_EQ(mode_of(fresh->parent_path()), 0700u);

    const auto stamp = reports.fresh_folder(FreeName{"hs_err_pid7", ".log"});
    ASSERT_TRUE(stamp) << app_error_message(stamp.error());
    EXPECT_EQ(stamp->path(), dir / "reports/hs_err_pid7-4.log");
    EXPECT_EQ(mode_of(stamp->path()), 0700u);
}

// Each level below a judged folder is taken only when it is a folder of the user's alone; the
// refusal says which level and why, and nothing goes where a link there leads.
TEST(PrivateFolder, RefusesALinkOrAFolderOthersCanChangeAtEachLevel) {
    TempDir dir;
    fs::create_directories(dir / "elsewhere");
    const PrivateFolder game = open_folder(dir / "game");
    fs::create_directory_symlink(dir / "elsewhere", dir / "game/set-aside");
    fs::create_directories(dir / "game/open");
    ::chmod((dir / "game/open").c_str(), 0777);
    write_file(dir / "game/file", "");

    struct Case {
        const char* label;
        const char* level;
        const char* said;
    } cases[] = {
        {"a link", "set-aside", "set-aside: it is a link - move it out of"},
        {"a folder everyone may write", "open", "open: other users can change it (everyone may write to it)"},
        {"a file", "file", "file: it is not a folder"},
    };
    for (const Case& c : cases) {
        const auto level = game.folders(fs::path(c.level) / "2026-12-16T08:00:00");
        ASSERT_FALSE(level) << c.label;
        EXPECT_NE(app_error_message(level.error()).find(c.said), std::string::npos)
            << c.label << ": " << app_error_message(level.error());
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    if (::geteuid() == 0) {
        fs::create_directories(dir / "game/theirs");
        ASSERT_EQ(::chown((dir / "game/theirs").c_str(), kAnotherAccount, kAnotherAccount), 0);
        const auto theirs = game.folder("theirs");
        ASSERT_FALSE(theirs);
        EXPECT_NE(app_error_message(theirs.error()).find("(it belongs to "), std::string::npos)
            << app_error_message(theirs.error());
    }
    if (!testing::acl_unavailable_in(dir.path())) {
        fs::create_directories(dir / "game/handed-down");
        ASSERT_FALSE(testing::let_another_user_write_all_made_in(dir / "game/handed-down"));
        const auto handed = game.folder("handed-down");
        ASSERT_FALSE(handed);
        EXPECT_NE(app_error_message(handed.error()).find("setfacl -k"), std::string::npos)
            << app_error_message(handed.error());
        EXPECT_FALSE(PrivateFolder::open(dir / "game/handed-down")) << "a folder others may fill was taken as judged";
    }

    ::chmod(dir.path().c_str(), 0777);
    EXPECT_FALSE(PrivateFolder::open(dir / "game")) << "a folder below one everyone may write was taken";
    ::chmod(dir.path().c_str(), 0700);
}

// A link the user made at a level is followed only where that is asked for, and only to a folder
// that is the user's alone all the way, judged by its real path; every other link is refused as a
// link, and nothing goes where it leads.
TEST(PrivateFolder, FollowsTheUsersOwnLinkOnlyToAFolderOfTheUsersAlone) {
    TempDir dir;
    const PrivateFolder game = open_folder(dir / "game");
    fs::create_directories(dir / "archive");
    ::chmod((dir / "archive").c_str(), 0755);
    fs::create_directories(dir / "open/inside");
    ::chmod((dir / "open").c_str(), 0777);
    write_file(dir / "a-file", "");
    const bool lists = !testing::acl_unavailable_in(dir.path());
    if (lists) {
        fs::create_directories(dir / "handed-down");
        ASSERT_FALSE(testing::let_another_user_write_all_made_in(dir / "handed-down"));
    }
    fs::create_directory_symlink(dir / "archive", dir / "archive-link");

    struct Case {
        const char* label;
        fs::path target;
        bool taken;
    };
    std::vector<Case> cases = {
        {"a folder of the user's alone", dir / "archive", true},
        {"a folder of the user's alone through a second link", dir / "archive-link", true},
        {"a folder everyone may write", dir / "open", false},
        {"a folder inside one everyone may write", dir / "open/inside", false},
        {"a file", dir / "a-file", false},
        {"nothing", dir / "none", false},
    };
    if (lists) cases.push_back({"a folder whose default entries hand write to another user", dir / "handed-down", false});
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "reports-" + std::to_string(++n);
        fs::create_symlink(c.target, dir / "game" / name);
        EXPECT_FALSE(game.folder(name)) << c.label << ": a link was followed where none may be";
        const auto taken = game.folder_or_users_link(name);
        if (!c.taken) {
            ASSERT_FALSE(taken) << c.label;
            EXPECT_NE(app_error_message(taken.error()).find(name + ": it is a link - move it out of"), std::string::npos)
                << c.label << ": " << app_error_message(taken.error());
            continue;
        }
        ASSERT_TRUE(taken) << c.label << ": " << app_error_message(taken.error());
        write_file(dir / "build/hs_err_pid7.log", c.label);
        const auto moved = taken->set_aside(dir / "build/hs_err_pid7.log", free_name_keeping_ending("hs_err_pid7.log"));
        ASSERT_TRUE(moved) << c.label << ": " << app_error_message(moved.error());
        EXPECT_EQ(moved->parent_path(), dir / "game" / name) << c.label;
        EXPECT_EQ(read_file(dir / "archive" / moved->filename()), c.label) << c.label;
        EXPECT_EQ(mode_of(dir / "archive" / moved->filename()), 0600u) << c.label;
    }
    for (const fs::path& untouched : {dir / "open", dir / "open/inside"}) {
        EXPECT_EQ(names_below(untouched), (untouched == dir / "open" ? std::vector<std::string>{"inside"}
                                                                       : std::vector<std::string>{}));
    }

    if (::geteuid() == 0) {
        fs::create_symlink(dir / "archive", dir / "game/theirs");
        ASSERT_EQ(::lchown((dir / "game/theirs").c_str(), kAnotherAccount, kAnotherAccount), 0);
        const auto theirs = game.folder_or_users_link("theirs");
        ASSERT_FALSE(theirs) << "another account's link was followed";
        EXPECT_NE(app_error_message(theirs.error()).find("theirs: it is a link"), std::string::npos)
            << app_error_message(theirs.error());
    }
}

// Between two entries the folder set aside into is swapped for a link: the next entry still lands
// in the folder made for it, never where the link leads.
TEST(PrivateFolder, HeldOpenWhateverIsSwappedOnTheWayAfterwards) {
    TempDir dir;
    fs::create_directories(dir / "home");
    const PrivateFolder game = open_folder(dir / "game");
    const auto aside = game.folder("set-aside");
    ASSERT_TRUE(aside) << app_error_message(aside.error());
    const auto stamp = aside->fresh_folder(FreeName{"2026-12-16T08:00:00", ""});
    ASSERT_TRUE(stamp) << app_error_message(stamp.error());

    write_file(dir / "build/-first", "first");
    write_file(dir / "build/.bash_profile", "second");
    const auto first = stamp->folders("builds/stable");
    ASSERT_TRUE(first) << app_error_message(first.error());
    ASSERT_TRUE(first->move_in(dir / "build/-first"));

    const fs::path made = stamp->path();
    fs::rename(made, made.string() + ".gone");
    fs::create_directories(dir / "t/builds");
    fs::create_directory_symlink(dir / "home", dir / "t/builds/stable");
    fs::create_directory_symlink(dir / "t", made);

    const auto second = stamp->folders("builds/stable");
    ASSERT_TRUE(second) << app_error_message(second.error());
    ASSERT_TRUE(second->move_in(dir / "build/.bash_profile"));
    EXPECT_EQ(names_below(dir / "home"), std::vector<std::string>{}) << "the entry followed the link swapped in";
    EXPECT_EQ(read_file(made.string() + ".gone/builds/stable/.bash_profile"), "second");
    EXPECT_EQ(read_file(made.string() + ".gone/builds/stable/-first"), "first");
}

}  // namespace
}  // namespace vorn
