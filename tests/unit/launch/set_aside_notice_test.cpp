/*
 * Tests the notice that records which of the user's files were set aside. keep_set_aside writes it
 * into the app folder and kept_set_asides reads it back. The first test makes that round trip and
 * checks the file's mode; the second plants notices that must be refused and checks that each is
 * removed without its words being returned.
 */
#include "launch/set_aside_notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Just a number to give a file away to; chown by number needs no account of that id to exist.
constexpr uid_t kAnotherAccount = 4242;

// The entry the planted notices carry. Neither path is touched; they would show up in the result
// if a planted notice were believed.
const SetAsideFile kTheirs{.role = StoredFileRole::Profile,
                           .file = "/home/user/.local/share/app/profiles/default.json",
                           .set_aside_as = "/home/other/profile.json"};

// The notice names the user's files and where they went: the user's alone to read.
TEST(SetAsideNotice, IsKeptForTheUserAlone) {
    testing::TempDir app;
    const SetAsideFile aside{.role = StoredFileRole::Settings,
                             .file = (app / "settings.json").string(),
                             .set_aside_as = (app / "settings.json.set-aside").string()};
    keep_set_aside(app.path(), aside);
    struct stat st {};
    ASSERT_EQ(::stat((app / kSetAsideNoticeFile).c_str(), &st), 0);
    // The mask leaves out the file type bits, so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kept_set_asides(app.path()), std::vector<SetAsideFile>{aside});
}

// A notice whose words could be someone else's is never told, and goes; what it named stays.
TEST(SetAsideNotice, OneThatIsALinkOrThatOthersCouldWriteIsDroppedUnread) {
    struct Case {
        const char* label;
        bool needs_root;
        std::function<void(const fs::path& notice, const fs::path& theirs)> plant;
    } cases[] = {
        {"a link to another account's file", false,
         [](const fs::path& notice, const fs::path& theirs) { fs::create_symlink(theirs, notice); }},
        {"a file everyone may write", false,
         [](const fs::path& notice, const fs::path& theirs) {
             fs::copy_file(theirs, notice);
             // Set after the copy, because chmod ignores the umask, which could otherwise take the
             // write bits away.
             fs::permissions(notice, fs::perms(0666));
         }},
        {"a file of another account's", true,
         [](const fs::path& notice, const fs::path& theirs) {
             fs::copy_file(theirs, notice);
             if (::chown(notice.c_str(), kAnotherAccount, kAnotherAccount) != 0) throw std::runtime_error("chown");
         }},
    };
    for (const Case& c : cases) {
        // Giving a file to another account takes root, so other users skip this row and still run
        // the rest.
        if (c.needs_root && ::geteuid() != 0) continue;
        testing::TempDir dir;
        const fs::path theirs = dir / "theirs.json";
        // The words are well-formed JSON, so an empty result cannot be put down to text that
        // failed to parse.
        const std::string words = R"({"files":[{"role":"profile","file":")" + kTheirs.file +
                                  R"(","set_aside_as":")" + kTheirs.set_aside_as + R"("}]})";
        testing::write_file(theirs, words);
        fs::create_directories(dir / "app");
        const fs::path notice = dir / "app" / kSetAsideNoticeFile;
        c.plant(notice, theirs);
        EXPECT_EQ(kept_set_asides(dir / "app"), std::vector<SetAsideFile>{}) << c.label;
        // symlink_status looks at the link itself. A plain exists would follow it to theirs.json,
        // which must stay, and so would report the notice as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(notice))) << c.label << " stayed";
        EXPECT_EQ(testing::read_file(theirs), words) << c.label;
    }
}

}  // namespace
}  // namespace vorn
