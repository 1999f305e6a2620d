#include "launch/desktop_opener.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/shell_words.h"
#include "launch/game_tree.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

struct StatId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const StatId&) const = default;
};

StatId id_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

// The opener is the user's alone, in a folder that is too, and is written only when it differs
// from what the launcher writes, mode included.
TEST(DesktopOpener, LiesInAPrivateFolderAndIsWrittenOnlyWhenItDiffers) {
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed) << app_error_message(placed.error());
    const fs::path folder = app / kDesktopOpenerFolder;
    const fs::path opener = folder / "xdg-open";
    EXPECT_EQ(*placed, folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(opener), 0700u);
    EXPECT_EQ(read_file(opener), desktop_opener_script(folder));

    const StatId first = id_of(opener);
    ASSERT_TRUE(place_desktop_opener(app.path()));
    EXPECT_EQ(id_of(opener), first) << "an opener in place was written again";

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"its text changed", [&] { write_file(opener, "#!/bin/sh\nexec /usr/bin/xdg-open \"$@\"\n"); }},
        {"no longer a program", [&] { fs::permissions(opener, fs::perms(0600)); }},
        {"readable by others", [&] { fs::permissions(opener, fs::perms(0755)); }},
        {"gone", [&] { fs::remove(opener); }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        change();
        ASSERT_TRUE(place_desktop_opener(app.path()));
        EXPECT_EQ(mode_of(opener), 0700u);
        EXPECT_EQ(read_file(opener), desktop_opener_script(folder));
    }
    // A folder others may write is no place for a program on the game's PATH.
    fs::permissions(folder, fs::perms(0777));
    EXPECT_FALSE(place_desktop_opener(app.path()));
}

TEST(DesktopOpener, TheGamesPathNamesItFirstThenWhatItHad) {
    const fs::path folder = "/home/you/.local/share/app/desktop-opener";
    EXPECT_EQ(path_through_opener(folder, "/opt/bin:/usr/bin"), folder.native() + ":/opt/bin:/usr/bin");
    EXPECT_EQ(path_through_opener(folder, std::nullopt), folder.native() + ":/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(path_through_opener(folder, ""), folder.native() + ":/usr/local/bin:/usr/bin:/bin")
        << "an empty PATH became the working folder";
}

// What the desktop's opener saw when the game ran `xdg-open`, and how the call ended.
struct Opened {
    int status = -1;
    std::string mark;
    std::string path;
    bool own_session = false;
    std::string arguments;
    std::string error;
};

// Runs the launcher's opener as a game does, by name on `path`, with `mark` in its environment
// (none: unset), from a shell in a session other than the opener's.
Opened open_as_a_game(const fs::path& work, const std::string& path, const std::optional<std::string>& mark) {
    const fs::path seen = work / "seen";
    const fs::path error = work / "error";
    fs::remove(seen);
    std::string command = "env -i PATH=" + shell_quoted(path);
    if (mark) command += " " + shell_quoted(std::string(kGameMarkVariable) + "=" + *mark);
    command += " SEEN=" + shell_quoted(seen.native()) + " /usr/bin/setsid -w /bin/sh -c 'xdg-open \"a link\" b; exit $?' 2> " +
               shell_quoted(error.native());
    const int raw = std::system(command.c_str());
    Opened opened;
    opened.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(fs::exists(seen) ? read_file(seen) : std::string());
    std::string session;
    std::getline(lines, opened.mark);
    std::getline(lines, opened.path);
    std::getline(lines, session);
    std::getline(lines, opened.arguments);
    opened.own_session = session == "leads";
    opened.error = read_file(error);
    return opened;
}

// The launcher's opener hands what the game opens to the desktop's real opener, found on the rest of
// the PATH, with the game's mark replaced by the hand-off and in a session of its own; the caller
// waits for the real opener and gets its status. Without a mark of a game it is the real opener.
TEST(DesktopOpener, HandsWhatTheGameOpensToTheRealOpenerAsTheUsers) {
    testing::TempDir app;
    const auto placed = place_desktop_opener(app.path());
    ASSERT_TRUE(placed);
    const fs::path desk = app / "desk";
    // The desktop's opener: notes what it was given, takes its time, and ends with a status of its own.
    write_file(desk / "xdg-open",
               "#!/bin/sh\n"
               "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ]; then session=leads; else session=joined; fi\n"
               "printf '%s\\n' \"${VORN_GAME_MARK-unset}\" \"$PATH\" \"$session\" \"$*\" > \"$SEEN\"\n"
               "sleep 0.2\n"
               "exit 3\n");
    fs::permissions(desk / "xdg-open", fs::perms(0700));
    fs::create_directories(app / "empty");
    fs::create_directory_symlink(*placed, app / "opener-link");
    const std::string mark = new_game_mark();
    const std::string rest = desk.native() + ":/usr/bin:/bin";
    const std::string first = placed->native() + ":" + rest;

    struct Case {
        const char* label;
        std::string path;
        std::optional<std::string> mark;
        std::string seen_mark;
        bool handed;
    };
    const Case cases[] = {
        {"the game's mark", first, mark, handed_to_desktop(mark), true},
        {"no mark", first, std::nullopt, "unset", false},
        {"an empty mark", first, "", "", false},
        {"handed over already", first, handed_to_desktop(mark), handed_to_desktop(mark), false},
        {"the opener's folder named again, and through a link",
         placed->native() + ":" + (app / "opener-link").native() + ":" + desk.native() + ":" + placed->native() +
             ":/usr/bin:/bin",
         mark, handed_to_desktop(mark), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Opened opened = open_as_a_game(app.path(), c.path, c.mark);
        EXPECT_EQ(opened.status, 3) << opened.error;
        EXPECT_EQ(opened.mark, c.seen_mark);
        EXPECT_EQ(opened.path, rest);
        EXPECT_EQ(opened.own_session, c.handed);
        EXPECT_EQ(opened.arguments, "a link b");
    }

    // No desktop opener beyond it: it fails as a missing one does.
    const Opened missing = open_as_a_game(app.path(), placed->native() + ":" + (app / "empty").native(), mark);
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.error.find("xdg-open: not found"), std::string::npos) << missing.error;
}

}  // namespace
}  // namespace vorn
