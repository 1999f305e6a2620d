/*
 * Runs the profile store against real files in a temporary folder. Tests plant JSON by hand, call
 * the list, load, save and change functions, then compare both the returned profiles and the text
 * left on disk. Several of these calls write as a side effect: listing or loading can create the
 * default profile, and loading can settle a build variant, so the order of calls within a test
 * matters. The fixture is built anew for each test, which keeps planted files from leaking into
 * the next one.
 */
#include "profiles/profile_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/app_state.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ProfileStoreTest : public ::testing::Test {
protected:
    ProfileStoreTest() {
        // The three roots are separate subfolders of one temporary folder, so the store's paths
        // stay away from the user's real data.
        store.paths = make_data_paths(tmp / "app", tmp / "data", tmp / "xdg");
    }
    fs::path folder() const { return store.paths.profiles_dir; }
    // Gives the ids in the order the store lists them, so one comparison checks both membership
    // and order. It calls list_profiles and so shares its side effects, such as writing a fresh
    // default.json.
    std::vector<std::string> listed_ids() {
        auto all = list_profiles(store);
        EXPECT_TRUE(all) << app_error_message(all.error());
        std::vector<std::string> ids;
        for (const auto& p : *all) ids.push_back(p.id);
        return ids;
    }

    testing::TempDir tmp;
    ProfileStore store;
};

TEST_F(ProfileStoreTest, EmptyFolderGetsTheDefaultProfileInTheStoredForm) {
    auto all = list_profiles(store);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    const Profile& p = all->front();
    // The text is compared whole, so key order, two-space indent, explicit nulls and the lack of a
    // final newline are all part of the stored form. Doubled braces are fmt escapes for single
    // ones; the one real placeholder takes created_at from the returned profile, as the test
    // cannot know that value beforehand.
    const std::string expected = fmt::format(R"({{
  "id": "default",
  "name": "Vorn Client",
  "icon": "eye",
  "channel": "stable",
  "minecraft_version": null,
  "game_dir": null,
  "build_variant": "vanilla",
  "width": 1280,
  "height": 720,
  "fullscreen": false,
  "extra_args": "",
  "env": {{}},
  "memory_mb": null,
  "quick_join": null,
  "ui_mode": null,
  "created_at": {},
  "last_played": null
}})",
                                             p.created_at);
    EXPECT_EQ(read_file(folder() / "default.json"), expected);
    EXPECT_FALSE(testing::temp_sibling_left(folder() / "default.json"));
}

TEST_F(ProfileStoreTest, CorruptDefaultFailsToLoadButTheListRewritesIt) {
    // The object breaks off after a comma, so parsing itself fails rather than a check on some
    // field.
    write_file(folder() / "default.json", "{\"id\": \"default\",");
    auto loaded = load_profile(store, "default");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ErrorKind::Internal);
    EXPECT_TRUE(loaded.error().detail.starts_with("malformed data: ")) << loaded.error().detail;

    // This listing is the step that repairs the file: the same load that failed above succeeds
    // after it. Loading alone reports the damage as an error and does not fall back to defaults.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"default"});
    EXPECT_TRUE(load_profile(store, "default"));
}

TEST_F(ProfileStoreTest, MissingDefaultIsCreatedOnLoadAndOtherIdsAreNotFound) {
    auto loaded = load_profile(store, "default");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, "default");
    EXPECT_TRUE(fs::exists(folder() / "default.json"));
    // Creation on load is reserved for the id "default"; another id without a file gives an error.
    EXPECT_EQ(load_profile(store, "abc").error(), AppError::not_found("That profile no longer exists"));
}

TEST_F(ProfileStoreTest, DisplayOrder) {
    write_file(folder() / "a.json", R"({"id": "a", "created_at": 5, "last_played": 100})");
    write_file(folder() / "b.json", R"({"id": "b", "created_at": 1})");
    write_file(folder() / "c.json", R"({"id": "c", "created_at": 3, "last_played": 200})");
    write_file(folder() / "d.json", R"({"id": "d", "created_at": 0})");
    write_file(folder() / "default.json", R"({"id": "default", "created_at": 9})");
    // The default leads although it has the latest created_at (9) and was not played. Next come
    // played profiles, latest first: c (200) before a (100). Those without last_played follow,
    // oldest first: d (0) before b (1).
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"default", "c", "a", "d", "b"}));
}

// A profile is read only from the file named after its id, the file a launch judges: a copy the
// user made, or a file another account added while it could write in the folder, is never taken
// for that profile, not even while the profile's own file is gone. Every file stays as it is.
TEST_F(ProfileStoreTest, AProfileIsReadOnlyFromTheFileNamedAfterItsId) {
    // Only p1.json has the right extension, parses, and holds the id it is named after. Four
    // others parse but hold a different id or none. broken.json and twice.json, with its repeated
    // key, are dropped without reaching the id check, as neither shows up in the log. The
    // remaining three do not end in lower-case ".json".
    const std::pair<const char*, const char*> files[] = {
        {"notes.json", R"({"id": "abc", "created_at": 1})"},
        {"noid.json", R"({"created_at": 2})"},
        {"broken.json", "not json"},
        {"twice.json", R"({"id": "x", "id": "y"})"},
        {"upper.JSON", R"({"id": "upper"})"},
        {"left.json.tmp", R"({"id": "left"})"},
        {"killed.json.tmp-0123456789ab", R"({"id": "killed"})"},
        {"a-copy.json", R"({"id": "p1", "name": "Copy", "created_at": 1})"},
        {"p1.json", R"({"id": "p1", "name": "Original", "created_at": 1})"},
        {"0.json", R"({"id": "default", "name": "Planted", "created_at": 0, "env": {"LD_PRELOAD": "/x.so"}})"},
    };
    for (const auto& [name, text] : files) write_file(folder() / name, text);
    // A directory with a fitting name must be skipped too, without a log line or a failed listing.
    fs::create_directories(folder() / "folder.json");

    ::testing::internal::CaptureStderr();
    auto all = list_profiles(store);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(all);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& p : *all) listed.emplace_back(p.id, p.name);
    // The name tells the profiles apart where the id cannot: "Vorn Client" proves the default is a
    // fresh one and not 0.json, and "Original" proves p1 did not come from a-copy.json.
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, std::string>>{{"default", "Vorn Client"}, {"p1", "Original"}}));
    // The log is compared whole, so an extra line for a skipped file would fail as well. Lines
    // come in file name order, and a missing id is reported as an empty one.
    EXPECT_EQ(log,
              "[vorn] profile file 0.json passed over: it holds the id \"default\", which is not its name\n"
              "[vorn] profile file a-copy.json passed over: it holds the id \"p1\", which is not its name\n"
              "[vorn] profile file noid.json passed over: it holds the id \"\", which is not its name\n"
              "[vorn] profile file notes.json passed over: it holds the id \"abc\", which is not its name\n");
    for (const auto& [name, text] : files) EXPECT_EQ(read_file(folder() / name), text) << name;

    EXPECT_EQ(load_profile(store, "abc").error(), AppError::not_found("That profile no longer exists"));
    // A default-constructed profile has an id that breaks the rule, so saving is refused before a
    // file name could be made from it.
    Profile without_id;
    EXPECT_EQ(save_profile(store, without_id).error(), AppError::invalid("bad profile id"));
}

// With default.json gone, the default profile starts anew from its defaults, whichever way it is
// reached first, and whatever other file holds its id.
TEST_F(ProfileStoreTest, AMissingDefaultStartsAnewWhateverOtherFileHoldsItsId) {
    const struct {
        const char* label;
        std::function<Result<Profile>(const ProfileStore&)> reach;
    } ways[] = {
        {"loaded", [](const ProfileStore& s) { return load_profile(s, "default"); }},
        {"changed", [](const ProfileStore& s) { return change_profile(s, "default", [](Profile&) {}); }},
    };
    for (const auto& way : ways) {
        // The first way leaves a default.json behind, which would let the second one simply read
        // it. Removing a file that does not exist is no error, so the first round passes here too.
        fs::remove(folder() / "default.json");
        write_file(folder() / "0.json", R"({"id": "default", "name": "Planted", "env": {"LD_PRELOAD": "/x.so"}})");
        auto reached = way.reach(store);
        ASSERT_TRUE(reached) << way.label;
        EXPECT_EQ(reached->name, "Vorn Client") << way.label;
        EXPECT_EQ(reached->env, (std::map<std::string, std::string>{})) << way.label;
        // Asserted rather than expected, because the next line dereferences the result of reading
        // this file.
        ASSERT_TRUE(fs::exists(folder() / "default.json")) << way.label << ": the fresh default was not written";
        EXPECT_EQ(read_profile_file(folder() / "default.json")->name, "Vorn Client") << way.label;
    }
}

TEST_F(ProfileStoreTest, ProfileIds) {
    // Underscore, dot, empty text, path separators, space and non-ASCII letters are refused; the
    // accepted id below shows that letters of either case, digits and hyphens pass. Loading gives
    // the same "bad profile id" error and not "no longer exists", so the id is judged before a
    // file is looked for.
    for (const char* bad : {"my_profile", "a.b", "", "../x", "a b", "é"}) {
        EXPECT_EQ(profile_file_path(store, bad).error(), AppError::invalid("bad profile id")) << bad;
        EXPECT_EQ(load_profile(store, bad).error(), AppError::invalid("bad profile id")) << bad;
    }
    EXPECT_EQ(*profile_file_path(store, "Abc-123"), folder() / "Abc-123.json");
}

TEST_F(ProfileStoreTest, OldVariantSpellingsReadAndAreRewrittenOnSave) {
    write_file(folder() / "f.json", R"({"id": "f", "build_variant": "fast"})");
    write_file(folder() / "h.json", R"({"id": "h", "build_variant": "hookable"})");
    auto fast = load_profile(store, "f");
    auto hookable = load_profile(store, "h");
    ASSERT_TRUE(fast && hookable);
    EXPECT_EQ(fast->build_variant, BuildVariant::Vanilla);
    EXPECT_EQ(hookable->build_variant, BuildVariant::Modded);
    // Loading translates the old spelling in memory only; the file keeps "fast" until the save
    // below writes "vanilla".
    EXPECT_NE(read_file(folder() / "f.json").find("\"fast\""), std::string::npos);
    ASSERT_TRUE(save_profile(store, *fast));
    EXPECT_NE(read_file(folder() / "f.json").find("\"build_variant\": \"vanilla\""), std::string::npos);

    // Spellings are matched by exact case, and an unknown one is an error instead of a silent
    // default.
    write_file(folder() / "bad.json", R"({"id": "bad", "build_variant": "Vanilla"})");
    EXPECT_EQ(load_profile(store, "bad").error().kind, ErrorKind::Internal);
}

TEST_F(ProfileStoreTest, AutoVariantIsSettledFromTheModsFolderAndSaved) {
    struct Case {
        const char* label;
        const char* entry;  // in the profile's mods folder; nullptr: no folder
        BuildVariant settled;
    };
    // The file content is just "x" in both cases with an entry, so the name alone decides. The
    // extension is matched by case: x.VORNM does not count as a package and the profile settles as
    // vanilla.
    const Case cases[] = {
        {"a package", "example.vornm", BuildVariant::Modded},
        {"upper-case extension", "x.VORNM", BuildVariant::Vanilla},
        {"no mods folder", nullptr, BuildVariant::Vanilla},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own id, auto0 to auto2, and with it its own mods folder, so a package
        // from one case cannot sway the next.
        const std::string id = "auto" + std::to_string(n++);
        write_file(folder() / (id + ".json"), R"({"id": ")" + id + R"(", "build_variant": "auto"})");
        if (c.entry != nullptr) write_file(store.paths.instances_dir / id / "mods" / c.entry, "x");
        auto loaded = load_profile(store, id);
        ASSERT_TRUE(loaded) << c.label;
        EXPECT_EQ(loaded->build_variant, c.settled) << c.label;
        const char* written = c.settled == BuildVariant::Modded ? "\"modded\"" : "\"vanilla\"";
        // No save is called here: loading an "auto" profile must itself write the settled variant
        // back.
        EXPECT_NE(read_file(folder() / (id + ".json")).find(written), std::string::npos) << c.label;
    }
}

// The page, a game that starts and an "auto" profile being settled may all change one profile at
// once; each change reads what the one before it saved.
TEST_F(ProfileStoreTest, ChangesOfOneProfileAtTheSameMomentAreAllKept) {
    constexpr int kChangers = 6;
    constexpr int kChangesEach = 10;
    write_file(folder() / "p.json", R"({"id": "p", "build_variant": "auto"})");
    std::atomic<int> failures{0};
    std::vector<std::thread> changers;
    for (int c = 0; c < kChangers; ++c) {
        changers.emplace_back([&, c] {
            for (int i = 0; i < kChangesEach; ++i) {
                auto changed = change_profile(store, "p", [&](Profile& p) {
                    // Each change adds a key of its own, V0_0 to V5_9. If two changes read the
                    // same stored state, the later save would drop the other's key and the final
                    // count would fall short of 6 * 10 = 60.
                    p.env.emplace(fmt::format("V{}_{}", c, i), "x");
                    p.last_played = static_cast<std::uint64_t>(c * kChangesEach + i);
                });
                if (!changed) ++failures;
                // Loading between other threads' writes must find a complete file; a half-written
                // one would fail to parse and be counted.
                if (!load_profile(store, "p")) ++failures;
            }
        });
    }
    for (auto& changer : changers) changer.join();
    EXPECT_EQ(failures.load(), 0);
    auto stored = load_profile(store, "p");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->env.size(), static_cast<std::size_t>(kChangers * kChangesEach));
    EXPECT_EQ(stored->build_variant, BuildVariant::Vanilla);
    // No temporary or lock file may remain in the folder, and work on "p" must not create
    // default.json as a side effect.
    EXPECT_EQ(testing::names_in(folder()), std::vector<std::string>{"p.json"});

    EXPECT_EQ(change_profile(store, "gone", [](Profile&) {}).error(),
              AppError::not_found("That profile no longer exists"));
    // A change to an id without a file must not bring the profile into being, unlike a change to
    // the default.
    EXPECT_FALSE(fs::exists(folder() / "gone.json"));
}

TEST_F(ProfileStoreTest, GameFolders) {
    Profile own;
    own.id = "abc";
    Profile custom;
    custom.id = "def";
    custom.game_dir = "/games/mc";
    Profile def;
    def.id = "default";
    Profile default_custom = def;
    default_custom.game_dir = "/games/default";

    EXPECT_EQ(profile_game_dir(store, own), store.paths.instances_dir / "abc");
    EXPECT_EQ(profile_game_dir(store, custom), fs::path("/games/mc"));
    // Without a game_dir of its own, the default profile uses default_game_dir and not a folder
    // under instances_dir. A set game_dir wins for either kind of profile.
    EXPECT_EQ(profile_game_dir(store, def), store.paths.default_game_dir);
    EXPECT_EQ(profile_game_dir(store, default_custom), fs::path("/games/default"));

    // Set last, since it redirects the paths worked out from here on. Mock mode overrides even an
    // explicit game_dir: "def" moves from /games/mc to mock/instances/def.
    store.mock = true;
    EXPECT_EQ(profile_game_dir(store, custom), store.paths.app_dir / "mock/instances/def");
    EXPECT_EQ(profiles_folder(store), store.paths.app_dir / "mock/profiles");
}

TEST_F(ProfileStoreTest, AnIdFromInsideAFileThatFailsTheRuleIsNeverAFolder) {
    // Only a hand-written file can carry such an id; joining it would leave the instances folder.
    write_file(folder() / "evil.json", R"({"id": "../../outside", "build_variant": "auto"})");
    // Bait placed where the id is meant to lead if joined to the instances folder. Were it looked
    // up, "auto" would settle as modded, so the vanilla result below shows the id was not
    // followed.
    write_file(tmp / "outside/mods/x.vornm", "x");
    auto loaded = load_profile(store, "evil");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->build_variant, BuildVariant::Vanilla);
    // Having no folder is a valid answer that callers must handle; the bad id is neither cleaned
    // up nor replaced.
    EXPECT_EQ(profile_game_dir(store, *loaded), std::nullopt);
    for (const auto& dir : profile_game_dirs(store)) EXPECT_EQ(dir.string().find(".."), std::string::npos) << dir;
}

TEST_F(ProfileStoreTest, EnvIsWrittenInNameOrderAndUnknownKeysGoOnSave) {
    write_file(folder() / "e.json", R"({"id": "e", "env": {"b": "2", "a": "1"}, "color": "red"})");
    auto loaded = load_profile(store, "e");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_profile(store, *loaded));
    const std::string text = read_file(folder() / "e.json");
    EXPECT_NE(text.find("\"env\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }"), std::string::npos) << text;
    // An unknown key does not stop the load, but it is not carried along, so a save drops it from
    // the file.
    EXPECT_EQ(text.find("color"), std::string::npos);
}

TEST_F(ProfileStoreTest, NullOnlyForOptionalFieldsAndArrayFormReads) {
    write_file(folder() / "n.json", R"({"id": "n", "name": null})");
    EXPECT_EQ(load_profile(store, "n").error().kind, ErrorKind::Internal);
    // The name is left out here and the load succeeds, whereas a null name fails above: a missing
    // field takes its default, but null is accepted just for optional ones.
    write_file(folder() / "o.json", R"({"id": "o", "memory_mb": null, "game_dir": null, "last_played": null})");
    EXPECT_TRUE(load_profile(store, "o"));
    // The array form is positional, id first and then name; fields past its end keep their
    // defaults, such as the icon.
    write_file(folder() / "arr.json", R"(["arr", "Array"])");
    auto arr = load_profile(store, "arr");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->name, "Array");
    EXPECT_EQ(arr->icon, "eye");
}

}  // namespace
}  // namespace vorn
