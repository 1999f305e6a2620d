/*
 * Sends profile commands by name to a host and checks both the JSON replies and the files that
 * result under a temporary home. A profile is a file profiles/<id>.json, and its game folder is
 * instances/<id> unless it names a custom one. Tests build their starting point through commands,
 * or write and chmod files directly where a command would not produce that state. The checks cover
 * input rules, copying, deletion, selection, opening folders, and profile files that other users
 * could have changed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::read_file;
using testing::write_file;

// How long a test waits for the host to record that it opened a folder.
constexpr auto kRecordTimeout = std::chrono::seconds(20);

// The order of the members matters: home comes first because the host and the paths are built from
// it, and it is destroyed last, after the host that works in it.
class ProfileCommands : public ::testing::Test {
protected:
    testing::TempDir home;
    HostProcess host{{.home = home.path()}};
    fs::path app = home / "data/com.vornclient.launcher";
    fs::path profiles = app / "profiles";
    fs::path instances = app / "instances";

    // The reply holds "ok" and "value", and "value" is the result or the error. A refusal fails
    // the test with the whole reply but does not stop it, and the error object is then returned as
    // if it were the result.
    json ok(const std::string& cmd, const json& args = json::object()) {
        auto reply = host.call(cmd, args);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }
    // The counterpart of ok(): returns the error object, which tests compare whole with error(),
    // so both the kind and the exact sentence count.
    json refused(const std::string& cmd, const json& args) {
        auto reply = host.call(cmd, args);
        EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
        return reply["value"];
    }
    static json error(const char* kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }
};

TEST_F(ProfileCommands, CreateWritesTheProfileAndAnswersItsView) {
    // A single space is within 1 to 48 characters by length and still refused, so a blank name
    // counts as empty.
    EXPECT_EQ(refused("profile_create", {{"input", {{"name", " "}}}}),
              error("invalid", "Profile name must be 1-48 characters"));
    // The folder may not exist yet, and a directory_iterator on a missing folder throws, hence the
    // check for existence first. Either way the refused call must have left no profile behind.
    EXPECT_FALSE(fs::exists(profiles) && std::distance(fs::directory_iterator(profiles), fs::directory_iterator()) > 0);

    const json view = ok("profile_create", {{"input", {{"name", "Survival"}, {"memory_mb", 4096}}}});
    const std::string id = view["id"];
    // Twelve lowercase hex digits, used as the name of both the profile's file and its game
    // folder.
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(view["last_played"], nullptr);
    EXPECT_EQ(view["mod_count"], 0);
    EXPECT_EQ(view["resolved_game_dir"], (instances / id).string());
    EXPECT_TRUE(fs::is_directory(instances / id / "mods"));
    EXPECT_TRUE(fs::exists(profiles / (id + ".json")));

    // The same input again must make a second profile, so the id cannot follow from the input
    // alone.
    const json again = ok("profile_create", {{"input", {{"name", "Survival"}, {"memory_mb", 4096}}}});
    EXPECT_NE(again["id"], view["id"]);

    // The list starts with "default" and carries every view.
    const json list = ok("profiles_list");
    // The two created here and "default", which no test step made and which plays in
    // data/.vornclient rather than under instances.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "default");
    EXPECT_EQ(list[0]["resolved_game_dir"], (home / "data/.vornclient").string());
}

TEST_F(ProfileCommands, UpdateChecksInputBeforeLookingTheProfileUp) {
    // No profile has this id, yet the answer is about the channel: the input is judged first. With
    // an empty input the same id gives not_found.
    EXPECT_EQ(refused("profile_update", {{"id", "abc123"}, {"input", {{"channel", "nightly"}}}}),
              error("invalid", "Unknown build channel"));
    EXPECT_EQ(refused("profile_update", {{"id", "abc123"}, {"input", json::object()}}),
              error("not_found", "That profile no longer exists"));
    // The id becomes part of a file name, so one with a path in it is refused as malformed instead
    // of being looked up outside the profiles folder.
    EXPECT_EQ(refused("profile_update", {{"id", "../x"}, {"input", json::object()}}), error("invalid", "bad profile id"));

    const json created = ok("profile_create", {{"input", {{"name", "Named"}, {"width", 1920}}}});
    // An update replaces the whole input rather than merging it: the name is left out here, so
    // "Named" falls back to the default "Vorn Client". Only what is not input, such as created_at,
    // carries over.
    const json updated = ok("profile_update", {{"id", created["id"]}, {"input", {{"width", 800}}}});
    EXPECT_EQ(updated["name"], "Vorn Client");
    EXPECT_EQ(updated["width"], 800);
    EXPECT_EQ(updated["created_at"], created["created_at"]);
}

TEST_F(ProfileCommands, DuplicateCopiesModsFilesButNotFoldersOrTheCustomFolder) {
    // The name is chosen to reach the limit: 45 characters and " (c" make 48, the longest name
    // allowed, so the rest of the suffix is cut off.
    const std::string name45(45, 'n');
    const json source = ok("profile_create", {{"input", {{"name", name45}}}});
    const std::string id = source["id"];
    // One mod, one hidden file and one subfolder: the first two are files directly in mods and are
    // copied, while the subfolder is left out with its contents.
    write_file(instances / id / "mods/a.vornm", "a");
    write_file(instances / id / "mods/.vorn-launcher.json", "{}");
    write_file(instances / id / "mods/sub/b.vornm", "b");

    const json copy = ok("profile_duplicate", {{"id", id}});
    EXPECT_EQ(copy["name"], name45 + " (c");
    EXPECT_EQ(copy["game_dir"], nullptr);
    EXPECT_EQ(copy["last_played"], nullptr);
    const fs::path copied = instances / copy["id"].get<std::string>() / "mods";
    EXPECT_EQ(read_file(copied / "a.vornm"), "a");
    EXPECT_TRUE(fs::exists(copied / ".vorn-launcher.json"));
    EXPECT_FALSE(fs::exists(copied / "sub"));

    // A custom folder's mods go along; the copy plays in its own folder.
    const fs::path custom = home / "games/custom";
    write_file(custom / "mods/c.vornm", "c");
    const json with_dir = ok("profile_create", {{"input", {{"game_dir", custom.string()}}}});
    const json dup = ok("profile_duplicate", {{"id", with_dir["id"]}});
    EXPECT_EQ(dup["resolved_game_dir"], (instances / dup["id"].get<std::string>()).string());
    EXPECT_EQ(read_file(instances / dup["id"].get<std::string>() / "mods/c.vornm"), "c");
}

// The copy is the user's and private, so nothing would refuse what others wrote into its source
// afterwards: the source is judged first as a launch judges it, with the launch's own sentences,
// and nothing of it is copied.
TEST_F(ProfileCommands, ADuplicateIsJudgedAsALaunchJudgesItsSource) {
    const fs::path outside = home / "Downloads/elsewhere.vornm";
    write_file(outside, "a package elsewhere");
    // Makes a profile with one ordinary mod and then lets the case spoil it. The mod is written
    // first, so that a case can change its permissions, and the id is returned because the
    // expected sentences contain paths built from it.
    const auto source_with = [&](const std::function<void(const fs::path& mods)>& make) {
        const std::string id = ok("profile_create", {{"input", {{"name", "Source"}}}})["id"];
        write_file(instances / id / "mods/mine.vornm", "the user's mod");
        make(instances / id / "mods");
        return id;
    };
    // The refusal is a function and not a string, since the id it mentions exists only after the
    // source has been created.
    const struct {
        const char* label;
        std::function<void(const fs::path& mods)> make;
        std::function<std::string(const std::string& id)> refusal;
    } cases[] = {
        {"a mod file everyone may write",
         [](const fs::path& mods) { fs::permissions(mods / "mine.vornm", fs::perms(0666)); },
         [&](const std::string& id) {
             return "Other users can change " + (instances / id / "mods/mine.vornm").string() +
                    " (everyone may write to it) - move it out of " + (instances / id / "mods").string() +
                    " (a new name inside that folder is not enough)";
         }},
        {"a link out of the mods folder", [&](const fs::path& mods) { fs::create_symlink(outside, mods / "l.vornm"); },
         [&](const std::string& id) {
             return (instances / id / "mods/l.vornm").string() + " is a link that leads out of " +
                    (instances / id / "mods").string() +
                    " - move it out of that folder (a new name inside it is not enough)";
         }},
        {"its file everyone may write, with an environment",
         [&](const fs::path& mods) {
             // The case is given instances/<id>/mods, so the parent's name is the profile id, from
             // which the path of the profile file follows.
             const fs::path file = profiles / (mods.parent_path().filename().string() + ".json");
             json held = json::parse(read_file(file));
             // The environment makes a wrongly accepted file visible: if the launcher used it, the
             // list below would show LD_PRELOAD in a view.
             held["env"] = {{"LD_PRELOAD", (home / "theirs.so").string()}};
             write_file(file, held.dump());
             fs::permissions(file, fs::perms(0666));
         },
         [&](const std::string& id) {
             const std::string file = (profiles / (id + ".json")).string();
             return "The launcher won't use " + file + ": other users can change it (everyone may write to it) - it " +
                    "is set aside as " + id + ".json.set-aside, and the profile is gone from the list; look at what " +
                    "it holds before you use any of it again";
         }},
    };
    for (const auto& c : cases) {
        // Both counts are taken after the source exists, so any difference later comes from the
        // duplicate and not from the setup.
        const std::string id = source_with(c.make);
        const auto before = ok("profiles_list").size();
        const auto folders = std::distance(fs::directory_iterator(instances), fs::directory_iterator());
        json refusal = refused("profile_duplicate", {{"id", id}});
        EXPECT_EQ(refusal["message"], c.refusal(id)) << c.label;
        // What a launch of the source answers, now that the duplicate has judged it.
        EXPECT_EQ(host.call("game_launch", {{"profile_id", id}})["value"]["message"],
                  refusal["kind"] == "game" ? json("That profile no longer exists") : refusal["message"])
            << c.label;
        const json listed = ok("profiles_list");
        // Setting the file aside takes one view from the list; the other two refusals leave the
        // count as it was. In no case does a copy appear.
        EXPECT_EQ(listed.size(), refusal["kind"] == "game" ? before - 1 : before) << c.label << ": " << listed.dump();
        // A view without "env" counts as an empty one, so this fails only if some profile carries
        // an environment.
        for (const auto& view : listed) {
            EXPECT_EQ(view.value("env", json::object()), json::object()) << c.label << ": " << view.dump();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(instances), fs::directory_iterator()), folders)
            << c.label << ": a copy's folder was made";
    }
}

// A list settles the build type "auto" by saving the profile, which judges its file first: one set
// aside then is gone from that very list, not only from the next, the default profile starts anew,
// and the page is told of each until the user closes the notice.
TEST_F(ProfileCommands, AListThatSetsAnAutoProfileAsideLeavesItOutAndTellsIt) {
    // Written directly, because the test needs "auto" profiles whose files everyone may write to.
    // Both have names of their own, so a reset default can be told from the one on disk.
    for (const auto& [id, name] : {std::pair{"default", "Main install"}, std::pair{"pvp", "My PvP"}}) {
        write_file(profiles / (std::string(id) + ".json"),
                   json{{"id", id}, {"name", name}, {"build_variant", "auto"}, {"memory_mb", 6144}}.dump());
        fs::permissions(profiles / (std::string(id) + ".json"), fs::perms(0666));
    }
    // Joins id and name, so that one comparison shows both which profiles are listed and whether
    // the default kept its old name.
    const auto names = [](const json& listed) {
        std::vector<std::string> out;
        for (const auto& view : listed) {
            out.push_back(view["id"].get<std::string>() + " " + view["name"].get<std::string>());
        }
        return out;
    };
    // "Main install" must be gone and "pvp" missing from the first list already. The second call
    // shows that the result is stable and that the new default is not set aside in turn.
    const std::vector<std::string> fresh{"default Vorn Client"};
    EXPECT_EQ(names(ok("profiles_list")), fresh);
    EXPECT_EQ(names(ok("profiles_list")), fresh);

    const json told = json::array(
        {{{"role", "default_profile"}, {"file", (profiles / "default.json").string()},
          {"set_aside_as", (profiles / "default.json.set-aside").string()}},
         {{"role", "profile"}, {"file", (profiles / "pvp.json").string()},
          {"set_aside_as", (profiles / "pvp.json.set-aside").string()}}});
    // Asked after two lists, so the second one, which set nothing aside, has not cleared the
    // notice.
    EXPECT_EQ(ok("set_aside_notice"), told) << "what the list set aside was not told";
    // Setting aside renames the file and keeps its contents, so the user can still look at what it
    // held.
    EXPECT_EQ(json::parse(read_file(profiles / "pvp.json.set-aside"))["name"], "My PvP");
}

TEST_F(ProfileCommands, DeleteRemovesOnlyTheLaunchersOwnFolders) {
    // The default profile is refused with a reason of its own, not as an unknown id, even when its
    // files are to be deleted too.
    EXPECT_EQ(refused("profile_delete", {{"id", "default"}, {"delete_files", true}}),
              error("invalid", "The default profile can't be deleted"));
    EXPECT_EQ(refused("profile_delete", {{"id", "gone"}, {"delete_files", true}}),
              error("not_found", "That profile no longer exists"));

    // Without delete_files the profile's record goes and its game folder stays; the next profile
    // shows that the flag removes the launcher's own folder as well.
    const std::string kept = ok("profile_create", {{"input", json::object()}})["id"];
    ok("profile_delete", {{"id", kept}, {"delete_files", false}});
    EXPECT_TRUE(fs::is_directory(instances / kept));
    EXPECT_FALSE(fs::exists(profiles / (kept + ".json")));

    const std::string removed = ok("profile_create", {{"input", json::object()}})["id"];
    ok("profile_delete", {{"id", removed}, {"delete_files", true}});
    EXPECT_FALSE(fs::exists(instances / removed));

    // A custom folder belongs to the user. Even with delete_files set, only the profile's record
    // is removed, and the saved world must still hold its contents.
    const fs::path custom = home / "games/mine";
    write_file(custom / "saves/world.dat", "precious");
    const std::string with_dir = ok("profile_create", {{"input", {{"game_dir", custom.string()}}}})["id"];
    ok("profile_delete", {{"id", with_dir}, {"delete_files", true}});
    EXPECT_EQ(read_file(custom / "saves/world.dat"), "precious");
    EXPECT_FALSE(fs::exists(profiles / (with_dir + ".json")));
}

TEST_F(ProfileCommands, SelectAndDeleteOfTheSelectedProfile) {
    const std::string id = ok("profile_create", {{"input", json::object()}})["id"];
    // A failed selection must change nothing, so the setting is still null afterwards.
    EXPECT_EQ(refused("profile_select", {{"id", "nobody"}}), error("not_found", "That profile no longer exists"));
    EXPECT_EQ(ok("settings_get")["selected_profile"], nullptr);

    // The command answers with the settings, and the file is read as well to show that the choice
    // was saved and not only held in memory.
    EXPECT_EQ(ok("profile_select", {{"id", id}})["selected_profile"], id);
    EXPECT_EQ(json::parse(read_file(app / "settings.json"))["selected_profile"], id);

    const std::string other = ok("profile_create", {{"input", json::object()}})["id"];
    // Deleting also answers with the settings. Removing another profile keeps the selection;
    // removing the selected one resets it to null, so it does not point at a profile that is gone.
    EXPECT_EQ(ok("profile_delete", {{"id", other}, {"delete_files", false}})["selected_profile"], id);
    EXPECT_EQ(ok("profile_delete", {{"id", id}, {"delete_files", false}})["selected_profile"], nullptr);
    EXPECT_EQ(ok("settings_get")["selected_profile"], nullptr);
}

TEST_F(ProfileCommands, OpeningFoldersFollowsTheProfiles) {
    const fs::path custom = home / "games/custom";
    const std::string id = ok("profile_create", {{"input", {{"game_dir", custom.string()}}}})["id"];
    EXPECT_EQ(ok("profile_open_folder", {{"id", id}}), nullptr);
    EXPECT_TRUE(fs::is_directory(custom));
    // Other recorded lines may lack a "host" field, so value() supplies an empty string and they
    // are passed over.
    auto opened = host.wait_for([](const json& l) { return l.value("host", "") == "open_path"; }, kRecordTimeout);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["target"], custom.string());

    // A profile's own folder outside the launcher's folders is a managed root now.
    write_file(custom / "crash-reports/crash.txt", "boom");
    // The path lies outside the launcher's data folder and is accepted because a profile names the
    // folder above it as its game folder.
    EXPECT_EQ(ok("open_path", {{"path", (custom / "crash-reports/crash.txt").string()}}), nullptr);

    // The logs folder is the selected profile's.
    ok("profile_select", {{"id", id}});
    ok("open_logs_folder");
    EXPECT_TRUE(fs::is_directory(custom / "logs"));
}

// Starts its own host instead of using the fixture's, because mock mode is set through the
// environment the host is started with.
TEST(ProfileCommandsMock, MockProfilesLiveApart) {
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};
    const fs::path app = home / "data/com.vornclient.launcher";
    auto reply = host.call("profile_create", {{"input", {{"game_dir", (home / "custom").string()}}}});
    // Stops here on a refusal, since the error object has no id to read.
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string id = reply["value"]["id"];
    // The custom game_dir was sent but is not used: in mock mode the game folder lies under
    // mock/instances. The last check shows that the ordinary profiles folder is left alone.
    EXPECT_EQ(reply["value"]["resolved_game_dir"], (app / "mock/instances" / id).string());
    EXPECT_TRUE(fs::exists(app / "mock/profiles" / (id + ".json")));
    EXPECT_FALSE(fs::exists(app / "profiles" / (id + ".json")));
}

}  // namespace
}  // namespace vorn
