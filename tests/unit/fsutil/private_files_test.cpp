#include "fsutil/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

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

// Whatever a setgid folder or a folder's default list would give a new file, what the launcher
// makes and copies is its user's alone: never writable by others, and no more readable than the
// user's umask lets their files be.
TEST(PrivateFiles, NewFilesAndCopiesAreTheUsersAloneWhereverTheyAreMade) {
    struct Case {
        const char* label;
        Place place;
        mode_t umask;
        mode_t file_mode;
        mode_t program_mode;
    };
    const Case cases[] = {
        {"umask 000", Place::Plain, 000, 0644, 0755},
        {"umask 002", Place::Plain, 002, 0644, 0755},
        {"umask 022", Place::Plain, 022, 0644, 0755},
        {"umask 027", Place::Plain, 027, 0640, 0750},
        {"umask 077", Place::Plain, 077, 0600, 0700},
        {"a default list for another user", Place::DefaultListForAnotherUser, 022, 0644, 0755},
        {"a default list for another user, umask 000", Place::DefaultListForAnotherUser, 000, 0644, 0755},
        {"a default list for another user, umask 077", Place::DefaultListForAnotherUser, 077, 0600, 0700},
        {"a setgid folder of another group, umask 002", Place::SetgidOfAnotherGroup, 002, 0644, 0755},
        {"a setgid folder of another group, umask 027", Place::SetgidOfAnotherGroup, 027, 0640, 0750},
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

        const std::pair<mode_t, mode_t> asked_and_given[] = {{kPrivateFileMode, c.file_mode},
                                                             {kPrivateProgramMode, c.program_mode}};
        for (const auto& [most, mode] : asked_and_given) {
            const fs::path made = folder / fmt::format("made-{:o}", most);
            const int fd = open_private_file(made, O_WRONLY | O_CREAT | O_EXCL, most);
            ASSERT_GE(fd, 0) << std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            expect_private(made, mode);

            const fs::path copy = folder / fmt::format("copy-{:o}", most);
            ASSERT_FALSE(copy_to_private_file(tmp / "source", copy, most));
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

// Nor does a copy write into anything but a plain file: a FIFO at the copy's name, with someone
// reading it or not, takes no bytes and holds nothing up.
TEST(PrivateFiles, ACopyWritesOnlyIntoAPlainFile) {
    TempDir tmp;
    write_file(tmp / "source", "bytes");
    ASSERT_EQ(::mkfifo((tmp / "read-fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tmp / "idle-fifo").c_str(), 0600), 0);
    // Someone reads this one, so that a writer opening it is not held up but could write to it.
    const int reader = ::open((tmp / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    // Fatal: a copy that writes into the read FIFO would wait for the idle one.
    ASSERT_EQ(copy_to_private_file(tmp / "source", tmp / "read-fifo"),
              std::make_error_code(std::errc::invalid_argument));
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "the copy wrote into the FIFO";
    EXPECT_EQ(copy_to_private_file(tmp / "source", tmp / "idle-fifo"), std::error_code(ENXIO, std::generic_category()));
    ::close(reader);
}

// A data-folder move stops its copy when the launcher ends: a stop asked before a file's copy takes
// none of its bytes, and one asked while a file is copied ends it at the next chunk. A copy nobody
// can stop reads to the end, as every other caller's does.
TEST(PrivateFiles, AStoppedCopyEndsBetweenTwoChunks) {
    TempDir tmp;
    write_file(tmp / "source", std::string(3 * 1024 * 1024, 's'));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(copy_to_private_file(tmp / "source", tmp / "stopped", kPrivateFileMode, stopped.get_token()),
              std::make_error_code(std::errc::operation_canceled));
    EXPECT_EQ(fs::file_size(tmp / "stopped"), 0U);
    ASSERT_FALSE(copy_to_private_file(tmp / "source", tmp / "whole", kPrivateFileMode, std::stop_source().get_token()));
    EXPECT_EQ(fs::file_size(tmp / "whole"), 3U * 1024 * 1024);

    // The bytes come through a pipe, one piece at a time: the stop is asked once the first is
    // written out and before the second comes, and the copy never reaches the end of the pipe.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int out = ::open((tmp / "piped").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    std::stop_source stop;
    std::error_code copied;
    std::thread copier([&] { copied = copy_file_bytes(pipe_ends[0], out, stop.get_token()); });
    const std::string piece(1000, 'p');
    ASSERT_EQ(::write(pipe_ends[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::file_size(tmp / "piped") < piece.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
    ASSERT_EQ(::write(pipe_ends[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    ::close(pipe_ends[1]);
    copier.join();
    EXPECT_EQ(copied, std::make_error_code(std::errc::operation_canceled));
    EXPECT_GE(fs::file_size(tmp / "piped"), piece.size());
    ::close(pipe_ends[0]);
    ::close(out);
}

}  // namespace
}  // namespace vorn
