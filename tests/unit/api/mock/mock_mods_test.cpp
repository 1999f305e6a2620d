/*
 * Checks the mock mod catalogue from search page to installable package. Pages list fixture mods,
 * a slug from a page leads back to its fixture mod, and that mod yields its detail record, its
 * versions and the bytes of a package for each version. The published size and digest are compared
 * with a freshly built package, so building has to give the same bytes every time, even in another
 * process. The last test proves that by starting this same program again to run a single disabled
 * test.
 */
#include "api/mock/mock_mods.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fsutil/file_hash.h"
#include "fsutil/time.h"
#include "mods/mod_package.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

// POSIX leaves this declaration to the program. The last test copies the list to build the
// environment of its child process.
extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> slugs_of(const Json& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["slug"].get<std::string>());
    return out;
}

// Sums up a page in one line: total counts the matches over all pages, while items counts only the
// records on this one.
std::string shape(const Json& page) {
    return fmt::format("page={} per_page={} total={} items={}", page["page"].dump(), page["per_page"].dump(),
                       page["total"].dump(), page["items"].size());
}

TEST(MockModsPage, WholeCatalogueInThreeCopiesByDownloads) {
    const Json first = mock_mods_page("");
    EXPECT_EQ(shape(first), "page=1 per_page=20 total=60 items=20");
    // Starts at the largest value so that the first mod passes the comparison below.
    std::uint64_t last = UINT64_MAX;
    for (const auto& item : first["items"]) {
        const Json* mod = mock_find_mod(item["slug"].get<std::string>());
        ASSERT_NE(mod, nullptr);
        const auto downloads = (*mod)["downloads"].get<std::uint64_t>();
        EXPECT_LE(downloads, last);
        last = downloads;
    }
    EXPECT_EQ(first["items"][0].size(), 7u);
    EXPECT_EQ(first["items"][0]["icon_url"], nullptr);

    // The 20 fixture mods are repeated as whole blocks, so the third page of 20 holds exactly the
    // third copies, marked in both slug and name.
    const Json third = mock_mods_page("page=3");
    for (const auto& item : third["items"]) {
        EXPECT_TRUE(item["slug"].get<std::string>().ends_with("-3")) << item;
        EXPECT_TRUE(item["name"].get<std::string>().ends_with(" III")) << item;
    }
    // A page past the end is empty but still reports the full total.
    EXPECT_EQ(shape(mock_mods_page("page=4")), "page=4 per_page=20 total=60 items=0");
}

TEST(MockModsPage, QueryParsing) {
    // A readable per_page is clamped to 1 to 50, and an unreadable one falls back to 20. An
    // encoded plus decodes to +2 and reads as page 2, while a bare plus decodes to a space and
    // leaves the text unreadable. Page 4294967295 is the largest 32-bit value and is kept: its
    // offset, 4294967294 times 20, no longer fits 32 bits, yet the page must come out empty and
    // not wrap round to real items. The empty second q cancels the first, and tags match by exact
    // letter case.
    const std::pair<const char*, const char*> cases[] = {
        {"per_page=0", "page=1 per_page=1 total=60 items=1"},
        {"per_page=51", "page=1 per_page=50 total=60 items=50"},
        {"per_page=abc", "page=1 per_page=20 total=60 items=20"},
        {"per_page=", "page=1 per_page=20 total=60 items=20"},
        {"page=0", "page=1 per_page=20 total=60 items=20"},
        {"page=-1", "page=1 per_page=20 total=60 items=20"},
        {"page=x", "page=1 per_page=20 total=60 items=20"},
        {"page=%2B2", "page=2 per_page=20 total=60 items=20"},
        {"page=+2", "page=1 per_page=20 total=60 items=20"},
        {"page=4294967296", "page=1 per_page=20 total=60 items=20"},
        {"page=4294967295", "page=4294967295 per_page=20 total=60 items=0"},
        {"q=a&q=", "page=1 per_page=20 total=60 items=20"},
        {"tag=HUD", "page=1 per_page=20 total=0 items=0"},
        {"&&tag=hud&", "page=1 per_page=20 total=5 items=5"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(shape(mock_mods_page(query)), expected) << query;
}

TEST(MockModsPage, SearchAndSort) {
    // The search ignores letter case. It finds one mod and not three, so the extra copies belong
    // to the unfiltered catalogue only.
    const Json zoom = mock_mods_page("q=ZOOM");
    ASSERT_EQ(zoom["total"], 1);
    EXPECT_EQ(zoom["items"][0]["name"], "Zoom");
    EXPECT_EQ(zoom["items"][0]["slug"], "zoom");

    const auto by_created = slugs_of(mock_mods_page("sort=created&per_page=50"));
    EXPECT_EQ(by_created.front(), "armor-hud");
    // Position 19 is the last of the first block of 20. Sorting happens inside each copy, so zoom
    // ends the first block and the second copy starts after it.
    EXPECT_EQ(by_created[19], "zoom");
    const Json by_name = mock_mods_page("sort=name&per_page=50");
    EXPECT_EQ(by_name["items"][0]["name"], "Armor HUD");
    EXPECT_EQ(by_name["items"][19]["name"], "Zoom");
    // These values, known or not, give the same order as no sort at all.
    for (const char* sort : {"updated", "downloads", "relevance", "whatever"}) {
        EXPECT_EQ(slugs_of(mock_mods_page(std::string("sort=") + sort)), slugs_of(mock_mods_page(""))) << sort;
    }
}

TEST(MockFindMod, SuffixRule) {
    // An exact slug wins. Otherwise a dash and an unsigned 32-bit number at the end are ignored,
    // and the number need not belong to a listed copy, as 7 shows. For zoom--2 no known slug
    // remains, and 4294967296 is one too large.
    const std::pair<const char*, const char*> cases[] = {
        {"armor-hud", "armor-hud"}, {"armor-hud-7", "armor-hud"}, {"armor-hud-+7", "armor-hud"},
        {"zoom-x", nullptr},         {"zoom-", nullptr},           {"zoom-4294967296", nullptr},
        {"zoom--2", nullptr},        {"nothing", nullptr},
    };
    for (const auto& [slug, found] : cases) {
        const Json* mod = mock_find_mod(slug);
        if (found == nullptr) {
            EXPECT_EQ(mod, nullptr) << slug;
        } else {
            ASSERT_NE(mod, nullptr) << slug;
            EXPECT_EQ((*mod)["slug"], found) << slug;
        }
    }
}

TEST(MockModDetail, CopiesResolveToTheFixtureMod) {
    const Json* zoom = mock_find_mod("zoom-2");
    ASSERT_NE(zoom, nullptr);
    // The slug that was asked for only reaches the source link. The record itself carries the
    // fixture's slug and name, without the suffix.
    const Json detail = mock_mod_detail(*zoom, "zoom-2");
    EXPECT_EQ(detail.size(), 13u);
    EXPECT_EQ(detail["slug"], "zoom");
    EXPECT_EQ(detail["name"], "Zoom");
    EXPECT_TRUE(detail["source_url"].get<std::string>().ends_with("/src/zoom-2"));
    EXPECT_EQ(detail["license"], "MIT");
    EXPECT_EQ(detail["created_at"], detail["updated_at"]);
    EXPECT_EQ(detail["latest_version"]["version"], "2.1.0");
    const std::string md = detail["description_md"].get<std::string>();
    EXPECT_TRUE(md.starts_with("# Zoom\n\nSmooth, scroll-adjustable zoom")) << md;
    EXPECT_TRUE(md.ends_with("/issues).")) << md;

    // Works on a copy, because the pointer leads into the shared fixtures. With no versions the
    // latest one is null, not an empty object.
    Json empty = *zoom;
    empty["versions"] = Json::array();
    EXPECT_TRUE(mock_mod_versions(empty).empty());
    EXPECT_EQ(mock_mod_detail(empty, "zoom")["latest_version"], nullptr);
}

TEST(MockModVersions, ChannelsTimesAndPositions) {
    const Json* shaders = mock_find_mod("shaders-lite");
    ASSERT_NE(shaders, nullptr);
    const auto versions = mock_mod_versions(*shaders);
    ASSERT_EQ(versions.size(), 2u);
    // Read after the versions were built, so it can be slightly later than the time they used.
    const std::uint64_t now = unix_now();
    EXPECT_EQ(versions[0]["channel"], "beta");
    EXPECT_EQ(versions[1]["channel"], "release");
    EXPECT_EQ(versions[0]["url"], "mock://mods/shaders-lite/0.4.0-beta.2");
    EXPECT_EQ(versions[1]["url"], "mock://mods/shaders-lite/0.3.1");
    // The catalogue's version and the one the mock's client builds run, so that mock profiles can
    // install every mod.
    EXPECT_EQ(versions[0]["game_versions"], Json::array({"26.2", "26.3"}));
    // Dates, not times: the clock may tick between the call and here.
    EXPECT_EQ(versions[0]["created_at"].get<std::string>().substr(0, 10), format_utc_iso8601(now - 3 * 86400).substr(0, 10));
    // The newest version is 3 days old and each further position adds 21 days, which makes 24
    // here.
    EXPECT_EQ(versions[1]["created_at"].get<std::string>().substr(0, 10), format_utc_iso8601(now - 24 * 86400).substr(0, 10));

    Json gaps = *shaders;
    // The number in the middle is skipped but still takes up its position. The version 0.9 at
    // position 2 is therefore 3 + 2 * 21 = 45 days old, not 24.
    gaps["versions"] = Json::array({"1.0", 7, "0.9"});
    const auto with_gap = mock_mod_versions(gaps);
    ASSERT_EQ(with_gap.size(), 2u);
    EXPECT_EQ(with_gap[1]["created_at"].get<std::string>().substr(0, 10),
              format_utc_iso8601(now - 3 * 86400 - 2 * 21 * 86400).substr(0, 10));
}

TEST(MockModPackages, PublishedDigestsMatchAndTheModsCheckAcceptsThem) {
    for (const auto& item : mock_mods_page("per_page=20")["items"]) {
        const Json* mod = mock_find_mod(item["slug"].get<std::string>());
        ASSERT_NE(mod, nullptr);
        for (const auto& version : mock_mod_versions(*mod)) {
            // The arguments must match those behind the published digest. A mod without a depends
            // entry passes null, which gives different bytes from an empty object.
            auto bytes = build_mock_mod_package((*mod)["slug"].get<std::string>(), version["version"].get<std::string>(),
                                                mod->contains("depends") ? (*mod)["depends"] : Json(nullptr));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(hash_bytes_hex(*bytes, HashKind::Sha256), version["sha256"]);
            EXPECT_EQ(bytes->size(), version["size"]);
            // The mods code's own check reads the package here, so the mock cannot drift into a
            // format that the client would reject.
            auto metadata = verify_mod_package(*bytes);
            ASSERT_TRUE(metadata) << app_error_message(metadata.error());
            EXPECT_EQ(metadata->id, (*mod)["slug"]);
            EXPECT_EQ(metadata->version, version["version"]);
        }
    }
}

TEST(MockModPackages, ManifestAndChecksumList) {
    auto none = build_mock_mod_package("fps-display", "0.6.2", Json::object());
    auto null_depends = build_mock_mod_package("fps-display", "0.6.2", nullptr);
    ASSERT_TRUE(none && null_depends);
    // The order of the entries in the archive is part of its bytes, so it is fixed here as well.
    EXPECT_EQ(testing::zip_names(*none), (std::vector<std::string>{"vorn.mod.json", "main.lua", "META-INF/vorn.sha256"}));
    const std::string manifest = testing::zip_entry(*none, "vorn.mod.json");
    EXPECT_EQ(manifest, R"({
  "depends": {},
  "entrypoints": {
    "client": [
      "init"
    ]
  },
  "environment": "client",
  "id": "fps-display",
  "name": "fps-display",
  "runtime": "lua",
  "schemaVersion": 1,
  "version": "0.6.2"
})");
    // Null is written through as null and not turned into an empty object, so the two packages
    // differ.
    EXPECT_NE(testing::zip_entry(*null_depends, "vorn.mod.json").find("\"depends\": null,"), std::string::npos);
    const std::string lua = testing::zip_entry(*none, "main.lua");
    EXPECT_EQ(lua, "-- mock mod fps-display 0.6.2\nfunction init() end\n");
    // Each line holds the digest, two spaces and the name, sorted by name. The list does not
    // contain itself, since its digest would depend on its own content.
    EXPECT_EQ(testing::zip_entry(*none, "META-INF/vorn.sha256"),
              hash_bytes_hex(lua, HashKind::Sha256) + "  main.lua\n" + hash_bytes_hex(manifest, HashKind::Sha256) +
                  "  vorn.mod.json\n");
}

// Run by the next test in a second process of this program: writes one package to the file that
// VORN_MOCK_PACKAGE_OUT names.
TEST(MockModPackages, DISABLED_WriteForAnotherProcess) {
    // The variable is unset when somebody enables this test by hand, and the test then stops here
    // instead of writing to an unknown place.
    const char* out = std::getenv("VORN_MOCK_PACKAGE_OUT");
    ASSERT_NE(out, nullptr);
    auto bytes = build_mock_mod_package("zoom", "2.1.0", Json{{"vorn-lib", ">=1.2"}});
    ASSERT_TRUE(bytes);
    testing::write_file(out, *bytes);
}

TEST(MockModPackages, ByteIdenticalAcrossProcesses) {
    testing::TempDir tmp;
    const fs::path out = tmp / "package.vornm";
    // The environment list below keeps a pointer into this string, so it must live until the child
    // has been started.
    const std::string env_entry = "VORN_MOCK_PACKAGE_OUT=" + out.string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(env_entry.c_str()));
    // posix_spawn finds the end of the list by this null pointer.
    env.push_back(nullptr);
    // On Linux this link names the running program, so the child is the same build as the parent.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=MockModPackages.DISABLED_WriteForAnotherProcess";
    // Without this flag the child would skip the disabled test and still exit with 0, and no
    // package would be written.
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), also.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number directly, with 0 for success, and does not report
    // through errno.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code only has a meaning if the child ended normally, so WIFEXITED is tested first.
    // A failed assertion in the child gives a code other than 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto here = build_mock_mod_package("zoom", "2.1.0", Json{{"vorn-lib", ">=1.2"}});
    ASSERT_TRUE(here);
    EXPECT_EQ(testing::read_file(out), *here);
    // Building again in this process must give the same bytes too, so a first call may not leave
    // anything behind that changes the next.
    EXPECT_EQ(*build_mock_mod_package("zoom", "2.1.0", Json{{"vorn-lib", ">=1.2"}}), *here);
}

}  // namespace
}  // namespace vorn
