/*
 * Checks creating and deleting profiles on an AppState whose folders lie in a temporary directory,
 * and the table of running games beside it. Deletion looks at that table first: an entry with the
 * profile's id refuses it before anything is removed. Entries are inserted by hand, so no game is
 * started.
 */
#include "profiles/profile_changes.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Each entry gets a fresh instance id, so one profile could run several times. Deletion matches by
// profile_id, while logs and kill switches are found by instance_id.
RunningGames::Entry running(const std::string& profile_id) {
    RunningGames::Entry entry;
    entry.game.instance_id = new_instance_id();
    entry.game.profile_id = profile_id;
    entry.game.profile_name = "Running";
    return entry;
}

class ProfileChangesTest : public ::testing::Test {
protected:
    ProfileChangesTest() {
        // The profile store has its own paths member. Both must point into the temporary directory
        // before a test creates a profile.
        st->paths = make_data_paths(tmp / "app", tmp / "data", tmp / "xdg");
        st->profiles.paths = st->paths;
    }
    testing::TempDir tmp;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

TEST_F(ProfileChangesTest, ViewKeysFollowTheProfileThenFolderAndCount) {
    auto view = create_profile(*st, ProfileInput{});
    ASSERT_TRUE(view);
    std::vector<std::string> keys;
    // OrderedJson keeps the order in which keys were written, so the comparison checks order as
    // well as presence. The profile's members stand at the top level, followed by the two that
    // belong to the view.
    const OrderedJson written = write_json(*view);
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "icon", "channel", "minecraft_version", "game_dir",
                                              "build_variant", "width", "height", "fullscreen", "extra_args", "env",
                                              "memory_mb", "quick_join", "ui_mode", "created_at", "last_played",
                                              "resolved_game_dir", "mod_count"}));
}

TEST_F(ProfileChangesTest, ARunningProfileIsNeverDeleted) {
    auto view = create_profile(*st, ProfileInput{});
    ASSERT_TRUE(view);
    const std::string id = view->profile.id;
    st->games.insert(running(id));
    // The conflict comes whether or not the files are to go too, and both the record and the
    // instance folder must still be there afterwards.
    for (bool files : {true, false}) {
        EXPECT_EQ(delete_profile(*st, id, files).error(),
                  AppError::conflict("Close the game before deleting this profile"));
    }
    EXPECT_TRUE(fs::exists(st->paths.profiles_dir / (id + ".json")));
    EXPECT_TRUE(fs::exists(st->paths.instances_dir / id));
    // Even "default" answers the conflict first while it runs.
    st->games.insert(running("default"));
    EXPECT_EQ(delete_profile(*st, "default", true).error().kind, ErrorKind::Conflict);
}

TEST_F(ProfileChangesTest, AnInstanceFolderThatLinksElsewhereIsNotEmptied) {
    auto view = create_profile(*st, ProfileInput{});
    ASSERT_TRUE(view);
    const std::string id = view->profile.id;
    testing::write_file(tmp / "elsewhere/keep.txt", "keep");
    // The folder has to go first, because the link takes its name. Deleting through the link would
    // remove keep.txt.
    fs::remove_all(st->paths.instances_dir / id);
    fs::create_directory_symlink(tmp / "elsewhere", st->paths.instances_dir / id);
    // This deletion is meant to succeed and gets a settings store; the refused ones above run
    // without one.
    st->settings = std::make_unique<SettingsStore>(tmp / "app/settings.json", LoadedSettings{});
    ASSERT_TRUE(delete_profile(*st, id, true));
    EXPECT_EQ(testing::read_file(tmp / "elsewhere/keep.txt"), "keep");
}

TEST(RunningGamesTable, KillSwitchIsTakenOnce) {
    RunningGames games;
    auto entry = running("p");
    // Copied before the entry is moved into the table, since every later call needs the id.
    const std::string id = entry.game.instance_id;
    games.insert(std::move(entry));
    std::vector<GameLogLine> batch{{"out", "line"}};
    games.log_of(id)->append(batch);
    ASSERT_TRUE(games.log_lines(id));
    EXPECT_EQ(games.log_lines(id)->size(), 1u);
    auto kill = games.take_kill_switch(id);
    ASSERT_TRUE(kill);
    // The second take finds nothing, yet the switch already taken still fires. Removing the entry
    // then ends access to its log as well.
    EXPECT_FALSE(games.take_kill_switch(id));
    kill->fire();
    EXPECT_TRUE(kill->fired());
    games.remove(id);
    EXPECT_FALSE(games.log_lines(id));
    EXPECT_FALSE(games.take_kill_switch(id));
}

}  // namespace
}  // namespace vorn
