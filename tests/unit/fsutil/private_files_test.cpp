#include "fsutil/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

enum class Place { Plain, DefaultListForAnotherUser, SetgidOfAnotherGroup };

// Prepares `folder` as `place` has it: why it cannot, or none.
std::optional<std::string> prepare(const fs::path& folder, Place place) {
    switch (place) {
        case Place::Plain:
            return std::nullopt;
        case Place::DefaultListForAnotherUser:
            return testing::let_another_user_write_all_made_in(folder);
        case Place::SetgidOfAnotherGroup:
            return testing::pass_on_another_group_from(folder);
    }
    return std::nullopt;
}

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

void expect_private(const fs::path& file, mode_t mode) {
    const struct stat st = stat_of(file);
    EXPECT_EQ(st.st_mode & 07777, mode) << file;
    EXPECT_EQ(st.st_gid, ::getegid()) << file;
    EXPECT_FALSE(testing::has_acl_entries(file)) << file;
}

// Whatever the umask, a setgid folder or a folder's default list would give a new file, what the
// launcher makes and copies is its user's alone.
TEST(PrivateFiles, NewFilesAndCopiesAreTheUsersAloneWhereverTheyAreMade) {
    struct Case {
        const char* label;
        Place place;
        mode_t umask;
    };
    const Case cases[] = {
        {"umask 000", Place::Plain, 000},
        {"umask 002", Place::Plain, 002},
        {"umask 022", Place::Plain, 022},
        {"umask 077", Place::Plain, 077},
        {"a default list for another user", Place::DefaultListForAnotherUser, 022},
        {"a default list for another user, umask 000", Place::DefaultListForAnotherUser, 000},
        {"a setgid folder of another group, umask 002", Place::SetgidOfAnotherGroup, 002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path folder = fs::canonical(tmp.path()) / "in";
        fs::create_directories(folder);
        write_file(tmp / "source", "bytes");
        fs::permissions(tmp / "source", fs::perms(04777));
        if (auto why = prepare(folder, c.place)) {
            std::cout << "[  SKIPPED ] " << c.label << ": " << *why << "\n";
            continue;
        }
        const testing::Umask umask(c.umask);

        for (const mode_t mode : {kPrivateFileMode, kPrivateProgramMode}) {
            const fs::path made = folder / fmt::format("made-{:o}", mode);
            const int fd = open_private_file(made, O_WRONLY | O_CREAT | O_EXCL, mode);
            ASSERT_GE(fd, 0) << std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            expect_private(made, mode);

            const fs::path copy = folder / fmt::format("copy-{:o}", mode);
            ASSERT_FALSE(copy_to_private_file(tmp / "source", copy, mode));
            EXPECT_EQ(read_file(copy), "bytes");
            expect_private(copy, mode);
        }
    }
}

// A copy reads only a plain file, and never writes through a link at either name.
TEST(PrivateFiles, ACopyFollowsNoLinkAndReadsOnlyPlainFiles) {
    TempDir tmp;
    write_file(tmp / "victim", "theirs");
    write_file(tmp / "source", "bytes");
    fs::create_symlink(tmp / "victim", tmp / "link");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(copy_to_private_file(tmp / "link", tmp / "out-1"), std::error_code(ELOOP, std::generic_category()));
    EXPECT_EQ(copy_to_private_file(tmp / "fifo", tmp / "out-2"), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(copy_to_private_file(tmp / "source", tmp / "link"), std::error_code(ELOOP, std::generic_category()));
    EXPECT_EQ(read_file(tmp / "victim"), "theirs");
    EXPECT_FALSE(fs::exists(tmp / "out-1"));
    EXPECT_FALSE(fs::exists(tmp / "out-2"));
}

}  // namespace
}  // namespace vorn
