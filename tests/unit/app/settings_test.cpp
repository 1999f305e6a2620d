/*
 * Pins down how launcher settings are corrected, parsed, written and stored. Parsing and
 * correcting are separate steps: a JSON text must first fit the types of the fields or the read
 * fails, and only then are odd values pulled to a limit or back to a default. Loading a file and
 * updating a SettingsStore both include the correction, while a parse alone does not. The tests
 * that touch the disk each work in their own temporary folder, so they share no files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

// Each row changes one field of the defaults and checks that field alone. Numbers go to the
// nearest limit (downloads 1 to 32, scale 90 to 130), while an unknown text falls back to a
// default, so "ON" becomes "system". The language is the exception: "xx" passes through.
TEST(Settings, NormalisationTable) {
    struct Case {
        const char* label;
        // Plain function pointers, so the lambdas in the rows cannot capture anything.
        void (*change)(LauncherSettings&);
        void (*check)(const LauncherSettings&);
    };
    const Case cases[] = {
        {"0 downloads become 1", [](LauncherSettings& s) { s.concurrent_downloads = 0; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.concurrent_downloads, 1); }},
        {"33 downloads become 32", [](LauncherSettings& s) { s.concurrent_downloads = 33; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.concurrent_downloads, 32); }},
        {"255 downloads become 32", [](LauncherSettings& s) { s.concurrent_downloads = 255; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.concurrent_downloads, 32); }},
        {"31 downloads stay", [](LauncherSettings& s) { s.concurrent_downloads = 31; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.concurrent_downloads, 31); }},
        {"scale 89 becomes 90", [](LauncherSettings& s) { s.ui_scale = 89; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.ui_scale, 90); }},
        {"scale 131 becomes 130", [](LauncherSettings& s) { s.ui_scale = 131; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.ui_scale, 130); }},
        {"motion is case-sensitive", [](LauncherSettings& s) { s.reduce_motion = "ON"; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.reduce_motion, "system"); }},
        {"unknown channel", [](LauncherSettings& s) { s.default_channel = "alpha"; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.default_channel, "stable"); }},
        {"beta channel stays", [](LauncherSettings& s) { s.default_channel = "beta"; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.default_channel, "beta"); }},
        {"ui mode is case-sensitive", [](LauncherSettings& s) { s.ui_mode = "Vanilla"; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.ui_mode, "vorn"); }},
        {"language is kept as it is", [](LauncherSettings& s) { s.language = "xx"; },
         [](const LauncherSettings& s) { EXPECT_EQ(s.language, "xx"); }},
        {"read news keeps the last 500",
         [](LauncherSettings& s) {
             // 501 entries are one more than the limit. With "2" in front afterwards, the entry
             // dropped is the one added first.
             for (int i = 1; i <= 501; ++i) s.read_news.push_back(std::to_string(i));
         },
         [](const LauncherSettings& s) {
             // Stops before front() and back() could be called on an empty list. It leaves only
             // this lambda, so the remaining rows still run.
             ASSERT_EQ(s.read_news.size(), 500u);
             EXPECT_EQ(s.read_news.front(), "2");
             EXPECT_EQ(s.read_news.back(), "501");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each row, or the change of one row would carry over into the next.
        LauncherSettings s;
        c.change(s);
        c.check(normalize_settings(s));
    }
}

// Covers only whether a text can be read, not the values that come out. 255 downloads are accepted
// here and cut to 32 by the normalisation, while 256 is refused because it does not fit the field.
// Null is fine for the selected profile, which may be unset, but not for a boolean.
TEST(Settings, ReadingTable) {
    struct Case {
        const char* label;
        const char* json;
        bool valid;
    };
    const Case cases[] = {
        {"empty object is the defaults", "{}", true},
        {"unknown keys are ignored", R"({"theme":"light","ui_scale":110})", true},
        {"255 downloads read (then normalise)", R"({"concurrent_downloads":255})", true},
        {"256 downloads do not fit", R"({"concurrent_downloads":256})", false},
        {"negative downloads", R"({"concurrent_downloads":-1})", false},
        {"scale beyond 16 bits", R"({"ui_scale":70000})", false},
        {"unknown on_launch", R"({"on_launch":"explode"})", false},
        {"wrong kind", R"({"auto_update":"yes"})", false},
        {"null for a boolean", R"({"auto_update":null})", false},
        {"null for the selected profile", R"({"selected_profile":null})", true},
        {"news must be texts", R"({"read_news":[1]})", false},
        {"not an object", "[]", false},
        {"a key twice", R"({"ui_scale":100,"ui_scale":100})", false},
    };
    for (const auto& c : cases) {
        auto read = read_json_text_as<LauncherSettings>(c.json);
        // The parser's message is added only after a failed read, since a successful one holds no
        // error to ask for.
        EXPECT_EQ(read.has_value(), c.valid) << c.label << (read ? "" : ": " + read.error());
    }
    // A partial object sets the keys it names; the language, left out here, keeps its default.
    auto read = read_json_text_as<LauncherSettings>(R"({"on_launch":"hide","selected_account":"abc"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->on_launch, OnLaunch::Hide);
    EXPECT_EQ(read->selected_account, "abc");
    EXPECT_EQ(read->language, "system");
}

TEST(Settings, AnswerFormHasEveryKeyInOrder) {
    LauncherSettings s;
    // One of the two optional selections is set and the other is not, so the expected text shows
    // both forms: a quoted id and a written null.
    s.selected_profile = "default";
    s.read_news = {"n1"};
    // Compares the whole text, so adding, renaming or reordering a field, or changing a default
    // such as 8 downloads, fails here until the expected text is changed too.
    EXPECT_EQ(serialize_settings(s),
              R"({"language":"system","on_launch":"keep_open","default_channel":"stable","concurrent_downloads":8,)"
              R"("reduce_motion":"system","ui_scale":100,"friends_sidebar_open":true,"share_server_address":false,)"
              R"("open_console_on_launch":false,"consent_prompt_answered":false,"selected_profile":"default",)"
              R"("selected_account":null,"mock_mode":false,"auto_update":true,"read_news":["n1"],"ui_mode":"vorn",)"
              R"("start_with_windows":true,"run_in_background":true,"autostart_applied":false})");
}

TEST(Settings, FileRoundTripsInThePrettyForm) {
    testing::TempDir dir;
    // The test does not create "nested", so the save has to make the parent folder itself.
    auto file = dir / "nested/settings.json";
    LauncherSettings s;
    s.on_launch = OnLaunch::Minimize;
    s.language = "de";
    ASSERT_TRUE(save_settings(file, s));
    auto text = read_file(file);
    EXPECT_TRUE(text.starts_with("{\n  \"language\": \"de\",\n  \"on_launch\": \"minimize\",")) << text;
    // The file ends with the closing brace, with no newline after it.
    EXPECT_TRUE(text.ends_with("\"autostart_applied\": false\n}"));
    auto loaded = load_settings_file(file);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_EQ(loaded.settings, s);
}

// A file that exists but cannot be parsed gives the defaults and sets the unreadable flag. A
// missing file gives the same defaults without the flag. Nothing is salvaged from a bad file: the
// scale of 120 before the trailing data is dropped too.
TEST(Settings, BadFilesStartWithDefaults) {
    testing::TempDir dir;
    struct Case {
        const char* label;
        const char* text;
    };
    const Case cases[] = {
        {"not JSON", "{ui_scale: 100"},
        {"unknown on_launch", R"({"on_launch":"explode"})"},
        {"trailing data after the object", R"({"ui_scale":120} {})"},
    };
    for (const auto& c : cases) {
        auto file = dir / "settings.json";
        write_file(file, c.text);
        auto loaded = load_settings_file(file);
        EXPECT_TRUE(loaded.unreadable) << c.label;
        EXPECT_EQ(loaded.settings, LauncherSettings{}) << c.label;
    }
    auto missing = load_settings_file(dir / "absent.json");
    EXPECT_FALSE(missing.unreadable);
    EXPECT_EQ(missing.settings, LauncherSettings{});

    // Blanks around the object are allowed, unlike a second object. The 200 comes back as 130,
    // which shows that loading normalises.
    write_file(dir / "loose.json", R"(  {"ui_scale": 200}  )");
    EXPECT_EQ(load_settings_file(dir / "loose.json").settings.ui_scale, 130);
}

TEST(SettingsStore, UpdateNormalisesSavesAndThenReplaces) {
    testing::TempDir dir;
    SettingsStore store(dir / "settings.json", {});
    auto updated = store.update([](LauncherSettings& s) { s.ui_scale = 500; });
    ASSERT_TRUE(updated);
    // The corrected 130, not the 500 asked for, must appear in all three places: the returned
    // value, the store's snapshot and the file.
    EXPECT_EQ(updated->ui_scale, 130);
    EXPECT_EQ(store.snapshot().ui_scale, 130);
    EXPECT_EQ(load_settings_file(dir / "settings.json").settings.ui_scale, 130);
    EXPECT_FALSE(testing::temp_sibling_left(dir / "settings.json"));
}

TEST(SettingsStore, FailedSaveKeepsTheStoredValue) {
    testing::TempDir dir;
    // A folder where the file should be makes the rename fail.
    std::filesystem::create_directories(dir / "settings.json");
    SettingsStore store(dir / "settings.json", {});
    auto updated = store.update([](LauncherSettings& s) { s.language = "de"; });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind, ErrorKind::Io);
    // The store must not run ahead of the disk: when the save fails, the snapshot keeps the
    // language it had before the update.
    EXPECT_EQ(store.snapshot().language, "system");
}

TEST(SettingsStore, UnreadableFileIsSetAsideBeforeTheFirstWrite) {
    testing::TempDir dir;
    auto file = dir / "settings.json";
    write_file(file, "{broken");
    // The load result carries the unreadable flag into the store, so it has to be taken while the
    // broken text is still in place.
    SettingsStore store(file, load_settings_file(file));
    ASSERT_TRUE(store.update([](LauncherSettings& s) { s.language = "de"; }));
    // The second update finds a good file and must not set it aside as well; otherwise two files
    // would be counted below.
    ASSERT_TRUE(store.update([](LauncherSettings& s) { s.language = "en"; }));

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Only the start of the name is matched, as the test does not fix what follows the dash.
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), "{broken");
    EXPECT_EQ(load_settings_file(file).settings.language, "en");
}

}  // namespace
}  // namespace vorn
