/*
 * Checks which version of a mod is chosen from a catalogue list, and which Minecraft version a
 * profile stands for when that choice is made. The first part is a pure function driven by a
 * table. The second reads application state and the installed index from a temporary directory and
 * runs as a task, so its fixture sets up a runtime and an API client as well.
 */
#include "mods/mod_version_choice.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "installer/installed_index.h"
#include "support/temp_dir.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

ModVersion v(std::string version, std::string channel = "", std::vector<std::string> game_versions = {}) {
    ModVersion out;
    out.version = std::move(version);
    out.channel = std::move(channel);
    out.game_versions = std::move(game_versions);
    out.file_url = "https://x/" + out.version;  // tells apart versions that compare equal
    return out;
}

// Returns the chosen version as its original text, taken back out of the file URL, or nothing if
// no version fits. This is how `1.0` and `1.0.0` can be told apart in the results.
std::optional<std::string> chosen(std::vector<ModVersion> versions, Json requirement = "*",
                                  std::optional<std::string> minecraft = std::nullopt,
                                  std::optional<std::string> exact = std::nullopt) {
    auto picked = choose_mod_version(std::move(versions), requirement, minecraft, exact);
    if (!picked) return std::nullopt;
    return picked->file_url.substr(std::string("https://x/").size());
}

TEST(ChooseModVersion, Table) {
    struct Case {
        const char* label;
        std::vector<ModVersion> versions;
        Json requirement;
        std::optional<std::string> minecraft;
        std::optional<std::string> exact;
        std::optional<std::string> expected;
    };
    // Rows run through the filters and their order of weight. A release beats a newer pre-release,
    // so 1.5 wins over 2.0-beta, but without a release the newest pre-release is taken. A version
    // that lists no Minecraft versions fits them all. An exact version is matched as text, so
    // `1.0` does not find `1.0.0`, and it bypasses channel, Minecraft and requirement.
    const Case cases[] = {
        {"the newest release", {v("1.0"), v("2.0-beta"), v("1.5")}, "*", {}, {}, "1.5"},
        {"no release: the newest", {v("2.0-beta"), v("1.0-rc")}, "*", {}, {}, "2.0-beta"},
        {"a beta channel is no release", {v("2.0", "beta"), v("1.9", "release")}, "*", {}, {}, "1.9"},
        {"an alpha channel is no release", {v("2.0", "alpha"), v("1.9")}, "*", {}, {}, "1.9"},
        {"channel names are exact", {v("2.0", "Beta"), v("1.9", "release")}, "*", {}, {}, "2.0"},
        {"an empty pre-release part is a pre-release", {v("1.0-"), v("0.9")}, "*", {}, {}, "0.9"},
        {"an invalid version text counts as a release", {v("nightly")}, "*", {}, {}, "nightly"},
        {"other Minecraft versions are no candidates", {v("2.0", "", {"1.21.3"}), v("1.0")}, "*", "1.21.4", {}, "1.0"},
        {"a listed Minecraft version", {v("2.0", "", {"1.21.4", "1.21.5"}), v("1.0")}, "*", "1.21.4", {}, "2.0"},
        {"unknown Minecraft skips the test", {v("2.0", "", {"1.21.3"})}, "*", {}, {}, "2.0"},
        {"requirement filters", {v("2.0"), v("1.4")}, "^1", {}, {}, "1.4"},
        {"nothing fits", {v("2.0")}, "^1", {}, {}, std::nullopt},
        {"exact text only", {v("1.0.0")}, "*", {}, "1.0", std::nullopt},
        {"exact ignores everything else", {v("3.0", "beta", {"1.0"}), v("4.0")}, "^4", "1.21", "3.0", "3.0"},
        {"equal versions keep catalogue order", {v("1.0.0"), v("1.0")}, "*", {}, {}, "1.0.0"},
        {"equal versions keep catalogue order, reversed", {v("1.0"), v("1.0.0")}, "*", {}, {}, "1.0"},
        {"empty list", {}, "*", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(c.versions, c.requirement, c.minecraft, c.exact), c.expected) << c.label;
    }
}

TEST(ChooseModVersion, LongListsSortStably) {
    std::vector<ModVersion> versions;
    // Gives 1.0 to 1.9, then 1.0.0 to 1.9.0 twice. Common `std::sort` implementations use
    // insertion sort on short ranges, which keeps equal items in order, so a short list could hide
    // an unstable sort.
    for (int i = 0; i < 30; ++i) versions.push_back(v(fmt::format("1.{}", i % 10) + (i >= 10 ? ".0" : "")));
    // 1.9 appears first at position 9; its equal twins 1.9.0 come later and lose.
    EXPECT_EQ(chosen(versions), "1.9");
}

class ProfileMinecraftVersionTest : public ::testing::Test {
protected:
    ProfileMinecraftVersionTest() {
        st->paths = make_data_paths(tmp / "app", tmp / "data", tmp / "xdg");
        st->profiles.paths = st->paths;
        auto api = build_api_client(runtime.executor(), nullptr, "https://127.0.0.1:9/v1", false);
        // `ASSERT_` macros return from the function and cannot be used in a constructor, so the
        // check is repeated as a plain `if` before the result is moved out.
        EXPECT_TRUE(api);
        if (api) st->api = std::move(*api);
    }
    std::optional<std::string> version_of(const Profile& profile) {
        auto out = testing::run_task(runtime, profile_minecraft_version(*st, profile));
        EXPECT_TRUE(out.has_value());
        // A failed task also ends up as an empty value here; the check above is what sets it apart
        // from a profile without a known version.
        return out.value_or(std::nullopt);
    }
    // Declared before `st` and so destroyed after it, since the API client in `st` is built on
    // this runtime's executor.
    Runtime runtime;
    testing::TempDir tmp;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

TEST_F(ProfileMinecraftVersionTest, PinFirstThenTheInstalledBuild) {
    Profile beta;
    beta.channel = "beta";
    EXPECT_EQ(version_of(beta), std::nullopt) << "nothing installed and no manifest to ask";

    Profile pinned;
    pinned.minecraft_version = "1.20.1";
    // No index has been written yet, so the pin must be enough without any installed build.
    EXPECT_EQ(version_of(pinned), "1.20.1");

    InstalledIndex index;
    InstalledBuild build;
    build.channel = "stable";
    build.minecraft_version = "1.21.4";
    // The index is keyed by channel. `unpinned` keeps its default channel, and the lookup is
    // expected to reach this entry.
    index.channels["stable"] = build;
    ASSERT_TRUE(write_installed_index(st->paths.data_dir / kInstalledIndexFile, index));
    Profile unpinned;
    unpinned.minecraft_version = "";
    EXPECT_EQ(version_of(unpinned), "1.21.4") << "an empty pin is no pin";
}

}  // namespace
}  // namespace vorn
