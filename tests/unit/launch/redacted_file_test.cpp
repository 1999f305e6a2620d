#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "launch/redacted_file.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

constexpr const char* kToken = "eyJhbGciOiJSUzI1NiJ9.dG9rZW4.c2lnbmVk";

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The log comes out redacted as a new file that was never open to others; whoever held the old
// one open keeps only the old one.
TEST(RedactFilePrivately, WritesTheRedactedBytesAsANewFileOnlyTheUserMayRead) {
    testing::TempDir dir;
    const fs::path log = dir / "crash-reports/hs_err_pid7.log";
    const std::string token(kToken);
    write_file(log, "Command Line: Main --accessToken " + token + " --version 1\njava_command: Main --accessToken " +
                        token + "\n");
    ::chmod(log.c_str(), 0644);
    const ino_t before = inode_of(log);

    ASSERT_TRUE(redact_file_privately(log, {token, "unrelated-secret-value"}));
    EXPECT_EQ(read_file(log),
              "Command Line: Main --accessToken <redacted> --version 1\njava_command: Main --accessToken <redacted>\n");
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_NE(inode_of(log), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(log.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"hs_err_pid7.log"}) << "a temporary file was left";
}

// What is not a plain file at the name is neither followed nor changed, and nothing is left beside it.
TEST(RedactFilePrivately, RefusesAnythingButAPlainFileAndChangesNothing) {
    testing::TempDir dir;
    write_file(dir / "elsewhere/notes.txt", std::string("the user's notes ") + kToken);
    ::chmod((dir / "elsewhere/notes.txt").c_str(), 0644);
    fs::create_directories(dir / "reports");
    fs::create_symlink(dir / "elsewhere/notes.txt", dir / "reports/hs_err_pid1.log");
    ASSERT_EQ(::mkfifo((dir / "reports/hs_err_pid2.log").c_str(), 0644), 0);
    fs::create_directories(dir / "reports/hs_err_pid3.log");

    for (const char* name : {"hs_err_pid1.log", "hs_err_pid2.log", "hs_err_pid3.log"}) {
        EXPECT_FALSE(redact_file_privately(dir / "reports" / name, {kToken})) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "reports/hs_err_pid1.log"));
    EXPECT_EQ(read_file(dir / "elsewhere/notes.txt"), std::string("the user's notes ") + kToken);
    EXPECT_EQ(mode_of(dir / "elsewhere/notes.txt"), 0644u) << "the link was followed";
    EXPECT_TRUE(fs::is_fifo(dir / "reports/hs_err_pid2.log"));
    EXPECT_EQ(mode_of(dir / "reports/hs_err_pid2.log"), 0644u);
    EXPECT_TRUE(fs::is_directory(dir / "reports/hs_err_pid3.log"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 3);
}

// A batch cut off by a killed launcher leaves its temporaries beside the files, the old bytes in
// them. The next batch over those files removes them, whether or not each file needs writing again
// (its secrets may be out already, or unknown to this run). A file of the user's is never taken
// for one by its name: not one named as other writers name their temporaries, and not one at a
// batch's own name that is no plain file of the user's with one link.
TEST(RedactFilesPrivately, TakesAwayWhatAKilledBatchLeftOfEachFile) {
    testing::TempDir dir;
    const std::string with_token = std::string("Command Line: --accessToken ") + kToken + "\n";
    write_file(dir / "hs_err_pid1.log", with_token);
    write_file(dir / "hs_err_pid2.log", "Command Line: --accessToken <redacted>\n");
    write_file(dir / "hs_err_pid3.log", "Command Line: --accessToken <redacted>\n");
    write_file(dir / "hs_err_pid1.log.vorn-batch-0123456789ab", with_token);
    write_file(dir / "hs_err_pid2.log.vorn-batch-ba9876543210", with_token);
    write_file(dir / "notes.txt.vorn-batch-0123456789ab", "another file's, not in the batch");
    const std::vector<std::string> users = {"hs_err_pid1.log.tmp", "hs_err_pid1.log.tmp-0123456789ab",
                                            "hs_err_pid2.log.tmp-abcdefabcdef", "hs_err_pid3.log.vorn-batch-0123456789ab"};
    for (const std::string& name : users) write_file(dir / name, "the user's own notes");
    // A hard link of that name to a file of the user's elsewhere.
    write_file(dir / "elsewhere.txt", "linked");
    fs::create_hard_link(dir / "elsewhere.txt", dir / "hs_err_pid2.log.vorn-batch-a1a1a1a1a1a1");
    fs::create_directory(dir / "hs_err_pid1.log.vorn-batch-b2b2b2b2b2b2");
    for (const char* name : {"hs_err_pid1.log", "hs_err_pid2.log", "hs_err_pid3.log"}) {
        fs::permissions(dir / name, fs::perms(0600));
    }
    // The user's file at a batch's own name is a hard link too.
    fs::create_hard_link(dir / "hs_err_pid3.log.vorn-batch-0123456789ab", dir / "kept-by-the-user.txt");

    EXPECT_TRUE(redact_files_privately(dir.path(), {"hs_err_pid1.log", "hs_err_pid2.log", "hs_err_pid3.log"}, {kToken})
                    .empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{
                        "elsewhere.txt", "hs_err_pid1.log", "hs_err_pid1.log.tmp", "hs_err_pid1.log.tmp-0123456789ab",
                        "hs_err_pid1.log.vorn-batch-b2b2b2b2b2b2", "hs_err_pid2.log", "hs_err_pid2.log.tmp-abcdefabcdef",
                        "hs_err_pid2.log.vorn-batch-a1a1a1a1a1a1", "hs_err_pid3.log",
                        "hs_err_pid3.log.vorn-batch-0123456789ab", "kept-by-the-user.txt",
                        "notes.txt.vorn-batch-0123456789ab"}));
    EXPECT_EQ(read_file(dir / "hs_err_pid1.log"), "Command Line: --accessToken <redacted>\n");
    for (const std::string& name : users) EXPECT_EQ(read_file(dir / name), "the user's own notes") << name;
    EXPECT_EQ(read_file(dir / "hs_err_pid2.log.vorn-batch-a1a1a1a1a1a1"), "linked");
}

// A log rewritten without the tokens keeps the time its Java wrote it: a game started since must
// never take it for its own, nor for its crash report.
TEST(RedactFilesPrivately, ARewrittenLogKeepsTheTimeItWasWritten) {
    testing::TempDir dir;
    write_file(dir / "hs_err_pid1.log", std::string("Command Line: --accessToken ") + kToken + "\n");
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(dir / "hs_err_pid1.log", written);

    EXPECT_TRUE(redact_files_privately(dir.path(), {"hs_err_pid1.log"}, {kToken}).empty());
    EXPECT_EQ(read_file(dir / "hs_err_pid1.log"), "Command Line: --accessToken <redacted>\n");
    EXPECT_EQ(fs::last_write_time(dir / "hs_err_pid1.log"), written);
}

}  // namespace
}  // namespace vorn
