// installed.json: its two key forms, reading it leniently as a whole, and the lookups of the
// launcher's current mode.

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "app/app_state.h"
#include "installer/installed_index.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

// Feeds hand-written installed.json texts to the reader, writes indexes back, and checks the build
// keys, the newest accepted version and time, and the lookups through AppState. Most tests splice
// build_record() into a channels object; extra goes in right before the closing brace, so it must
// begin with its own comma, and the doubled braces are fmt's escapes for single ones. Two readers
// are used: load_installed_builds turns a fault into an empty map, while installed_index_from_json
// reports it. Tests that touch the disk work in a temporary directory of their own.
std::string build_record(std::string_view version, std::string_view extra = "") {
    return fmt::format(R"({{"channel":"stable","version":"{}","minecraft_version":"1.21.4","asset_index":"19",)"
                       R"("dir":"/d/builds/stable","executable":"vorn","resources_dir":"/d/shared/res",)"
                       R"("installed_at":1700000000{}}})",
                       version, extra);
}

TEST(InstalledIndexKeys, BuildAndIndexKeys) {
    struct Case {
        std::optional<std::string> pin;
        bool mock;
        std::string key;
    };
    const Case cases[] = {
        {std::nullopt, false, "stable"},
        {"", false, "stable"},  // an empty pin is no pin
        {"1.21.4", false, "stable@1.21.4"},
        {"1.21.4", true, "mock:stable@1.21.4"},
        {std::nullopt, true, "mock:stable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index_key(build_key("stable", c.pin), c.mock), c.key);
    }
}

// Returns the map by value, so the records remain usable after the temporary directory's object is
// gone.
std::map<std::string, InstalledBuild> builds_of(const std::string& file) {
    testing::TempDir data;
    testing::write_file(data / "installed.json", file);
    return load_installed_builds(data.path());
}

TEST(InstalledIndexRead, AnyFaultReadsAsAnEmptyIndex) {
    struct Case {
        const char* label;
        std::optional<std::string> file;  // none: no installed.json
        std::vector<std::string> keys;
    };
    // The later of two records under one key is the one read.
    EXPECT_EQ(builds_of(R"({"channels":{"stable":)" + build_record("1") + R"(,"stable":)" + build_record("2") + "}}")
                  .at("stable")
                  .version,
              "2");
    // One bad record costs the whole index: in the negative size case record "a" is complete, yet
    // no key is left. Unknown keys are not a fault, so a file with additional fields still reads.
    const Case cases[] = {
        {"no file", std::nullopt, {}},
        {"an empty file", "", {}},
        {"an empty object", "{}", {}},
        {"empty channels", R"({"channels":{}})", {}},
        {"a record without installed_at",
         R"({"channels":{"stable":{"channel":"stable","version":"1","minecraft_version":"1","asset_index":"1",)"
         R"("dir":"/d","executable":"v","resources_dir":"/r"}}})",
         {}},
        {"a file of negative size",
         R"({"channels":{"a":)" + build_record("1") + R"(,"b":)" +
             build_record("2", R"(,"files":[{"path":"x","size":-1,"sha256":"00","url":"https://h/x"}])") + "}}",
         {}},
        {"text after the object", R"({"channels":{}} x)", {}},
        {"unknown keys at every level",
         R"({"extra":1,"channels":{"stable":)" + build_record("1", R"(,"later":{"a":[1]})") + "}}",
         {"stable"}},
        {"a key given twice keeps the later record",
         R"({"channels":{"stable":)" + build_record("1") + R"(,"stable":)" + build_record("2") + "}}",
         {"stable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir data;
        // No text leaves the directory without the file, while an empty text creates a file of
        // zero bytes; both have to read as an empty index.
        if (c.file) testing::write_file(data / "installed.json", *c.file);
        auto builds = load_installed_builds(data.path());
        std::vector<std::string> keys;
        // A std::map is walked in key order, so an expected list with several keys has to be
        // sorted.
        for (const auto& [key, build] : builds) keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(InstalledIndexRead, MissingOptionalFieldsTakeTheirDefaultsAndAreWrittenBack) {
    testing::TempDir data;
    // "odd" is a field the reader does not know; it is there to show further down that a rewrite
    // drops it.
    const auto record = build_record("1", R"(,"odd":true)");
    testing::write_file(data / "installed.json", R"({"channels":{"stable":)" + record + "}}");
    auto builds = load_installed_builds(data.path());
    ASSERT_EQ(builds.size(), 1u);
    // operator[] would insert an empty record for an absent key, and the default checks below
    // would then pass on that; the size check above rules out only an empty or longer map.
    const auto& build = builds["stable"];
    EXPECT_TRUE(build.files.empty());
    EXPECT_FALSE(build.mock);
    EXPECT_FALSE(build.java);
    EXPECT_FALSE(build.server_jar);

    // Overwrites the file that was just read, so the text examined next comes from the writer and
    // not from the test.
    ASSERT_TRUE(write_installed_index(data / "installed.json", InstalledIndex{builds, {}, {}, {}}));
    const auto text = testing::read_file(data / "installed.json");
    // Absent optionals are written out as null rather than left out.
    EXPECT_NE(text.find(R"("java": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("server_jar": null)"), std::string::npos) << text;
    EXPECT_EQ(text.find("odd"), std::string::npos) << text;
}

TEST(InstalledIndexWrite, APathThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    // The byte FF never occurs in UTF-8. The hex escape ends at the slash; a hex digit right after
    // it would be taken into the escape.
    const std::string broken = "/home/\xFF/builds";
    // Each setter breaks one path field, so every field is shown to be checked by itself. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    const std::pair<const char*, void (*)(InstalledBuild&, const std::string&)> fields[] = {
        {"dir", [](InstalledBuild& b, const std::string& p) { b.dir = p; }},
        {"executable", [](InstalledBuild& b, const std::string& p) { b.executable = p; }},
        {"resources_dir", [](InstalledBuild& b, const std::string& p) { b.resources_dir = p; }},
        {"java", [](InstalledBuild& b, const std::string& p) { b.java = p; }},
        {"server_jar", [](InstalledBuild& b, const std::string& p) { b.server_jar = p; }},
    };
    for (const auto& [label, set] : fields) {
        // A new directory for each field, so the check that no file exists cannot be upset by an
        // earlier round.
        testing::TempDir data;
        InstalledBuild build;
        // Valid values go in first; the setter then replaces one of them or fills an optional
        // path, which leaves the broken path as the only reason for a refusal.
        build.channel = "stable";
        build.dir = "/d/b";
        build.executable = "vorn";
        build.resources_dir = "/d/r";
        set(build, broken);
        auto written = write_installed_index(data / "installed.json", InstalledIndex{{{"stable", build}}, {}, {}, {}});
        ASSERT_FALSE(written) << label;
        EXPECT_EQ(written.error().kind, ErrorKind::Internal) << label;
        EXPECT_EQ(app_error_message(written.error()), "malformed data: path contains invalid UTF-8 characters") << label;
        EXPECT_FALSE(std::filesystem::exists(data / "installed.json")) << label;
    }
}

TEST(InstalledIndexNewest, TheKeptVersionOrTheNewestRealBuildOfTheChannel) {
    // Version 9.0.0 is higher than any expected answer, so it would show at once if a beta build
    // were counted for stable.
    const std::string beta = R"("beta":{"channel":"beta","version":"9.0.0","minecraft_version":"1","asset_index":"1",)"
                             R"("dir":"/d","executable":"v","resources_dir":"/r","installed_at":1})";
    // Its channel field says "stable" like that of a real build; only the key prefix and the mock
    // flag set it apart.
    const std::string mock = R"("mock:stable":)" + build_record("7.0.0", R"(,"mock":true)");
    struct Case {
        const char* label;
        std::string file;
        std::optional<std::string> newest;
    };
    // A kept version that reads as a number wins whether it is above or below the builds: 1.10.0
    // is returned next to build 1.2.0 and next to build 2.0.0. The builds are consulted only
    // without such a version, so "v2.2.0" falls back to 1.2.0, and with no usable number on either
    // side there is no answer.
    const Case cases[] = {
        {"nothing known", R"({"channels":{}})", std::nullopt},
        {"only the kept version", R"({"channels":{},"newest_versions":{"stable":"1.10.0"}})", "1.10.0"},
        {"a file written before versions were kept", R"({"channels":{"stable":)" + build_record("1.2.0") + "}}",
         "1.2.0"},
        {"the kept version is newer than the build",
         R"({"channels":{"stable":)" + build_record("1.2.0") + R"(},"newest_versions":{"stable":"1.10.0"}})", "1.10.0"},
        // The kept version follows a timed manifest down when a build is withdrawn: it alone counts.
        {"a build newer than the kept version",
         R"({"channels":{"stable@1":)" + build_record("2.0.0") + R"(},"newest_versions":{"stable":"1.10.0"}})",
         "1.10.0"},
        // Versions that do not read as numbers are never a floor.
        {"a kept version that is no number",
         R"({"channels":{"stable":)" + build_record("1.2.0") + R"(},"newest_versions":{"stable":"v2.2.0"}})", "1.2.0"},
        {"only builds that are no number", R"({"channels":{"stable":)" + build_record("v2.2.0") + "}}", std::nullopt},
        {"other channels and mock builds do not count",
         R"({"channels":{)" + beta + "," + mock + R"(},"newest_versions":{"beta":"9.9.9"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Parsed directly and not through the lenient loader, which would turn a typing mistake in
        // a case into an empty index and let the cases that expect no version pass.
        auto index = installed_index_from_json(c.file);
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(newest_accepted_version(*index, "stable"), c.newest);
    }

    // Kept across a write and read back.
    testing::TempDir data;
    // There are no builds in this index, so the version must survive by itself.
    InstalledIndex index;
    index.newest_versions["stable"] = "1.10.0";
    ASSERT_TRUE(write_installed_index(data / "installed.json", index));
    EXPECT_EQ(load_installed_index(data.path()).newest_versions, index.newest_versions);
}

// The newest `generated_at` taken per channel sits next to the versions, the hash of its manifest
// beside it; a file without them, or with a text that is no time, has no time floor, and the other
// fields still read.
TEST(InstalledIndexNewest, TheKeptTimeReadsBackAndATextThatIsNoTimeIsNone) {
    // The stable time is written with an offset and a fraction on purpose, and "soon" stands
    // beside it to show that one unreadable time does not spoil the rest.
    const std::string file = R"({"channels":{"stable":)" + build_record("1.2.0") +
                             R"(},"newest_versions":{"stable":"1.2.0"},)"
                             R"("newest_generated_at":{"stable":"2026-12-14T10:00:00.5+01:00","beta":"soon"},)"
                             R"("newest_manifest_sha256":{"stable":")" + std::string(64, 'c') + R"("}})";
    auto index = installed_index_from_json(file);
    ASSERT_TRUE(index) << index.error();
    // 10:00:00.5 at +01:00 is 09:00:00.5 in UTC; the offset is subtracted and the half second
    // kept.
    EXPECT_EQ(newest_accepted_time(*index, "stable"), parse_utc_instant("2026-12-14T09:00:00.5Z"));
    EXPECT_EQ(newest_accepted_time(*index, "beta"), std::nullopt);
    EXPECT_EQ(newest_accepted_time(*index, "dev"), std::nullopt);
    EXPECT_EQ(newest_accepted_version(*index, "stable"), "1.2.0");

    testing::TempDir data;
    ASSERT_TRUE(write_installed_index(data / "installed.json", *index));
    // Compares the whole map with the one first read, so nothing in it may change on the way
    // through the file.
    EXPECT_EQ(load_installed_index(data.path()).newest_generated_at, index->newest_generated_at);
    EXPECT_EQ(load_installed_index(data.path()).newest_manifest_sha256,
              (std::map<std::string, std::string>{{"stable", std::string(64, 'c')}}));
    // A file of an older launcher, without it, reads as before.
    auto older = installed_index_from_json(R"({"channels":{},"newest_versions":{"stable":"1.2.0"}})");
    ASSERT_TRUE(older) << older.error();
    EXPECT_TRUE(older->newest_generated_at.empty());
    EXPECT_TRUE(older->newest_manifest_sha256.empty());
}

TEST(InstalledIndexLookup, EachModeSeesOnlyItsOwnRecords) {
    Runtime runtime;
    testing::TempDir data;
    auto st = std::make_shared<AppState>();
    st->paths.data_dir = data.path();
    // The lookups need an API client in the state because the mode is read from its mock_mode,
    // which the test flips at the end.
    auto api = build_api_client(runtime.executor(), nullptr, "https://api.vorn.invalid/v1", false);
    ASSERT_TRUE(api);
    st->api = std::move(*api);

    // Asked before installed.json exists. The file is written afterwards, so this empty answer
    // must not be remembered for the lookups that follow.
    EXPECT_FALSE(find_installed_build(*st, "stable"));
    // Neither record carries a mock flag; the two differ by key and version, so the key alone
    // decides which one a mode sees.
    testing::write_file(data / "installed.json", R"({"channels":{"stable@1.21.4":)" + build_record("real") +
                                                     R"(,"mock:stable@1.21.4":)" + build_record("mocked") + "}}");
    const std::optional<std::string> pin = "1.21.4";
    EXPECT_EQ(installed_build_version(*st, "stable", pin), "real");
    // Without a pin the key is plain "stable", and the pinned record does not stand in for it.
    EXPECT_EQ(installed_build_version(*st, "stable", std::nullopt), std::nullopt);
    st->api->mock_mode = true;
    EXPECT_EQ(installed_build_version(*st, "stable", pin), "mocked");
}

}  // namespace
}  // namespace vorn
