// The rollback floor of the signed release manifest: the signed time first, the build version only
// without one, never a byte comparison, and a time far ahead of the clock taken but not kept.

#include "installer/manifest_floor.h"

#include <gtest/gtest.h>

#include "app/app_config.h"
#include "fsutil/time.h"

namespace vorn {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;

ReleaseManifest manifest(std::optional<std::string> generated_at, std::vector<std::string> versions) {
    ReleaseManifest m;
    m.channel = "stable";
    m.generated_at = std::move(generated_at);
    for (auto& version : versions) {
        ManifestRelease release;
        release.product = "client";
        release.target = std::string(kTargetOs);
        release.arch = std::string(kTargetArch);
        release.version = std::move(version);
        m.releases.push_back(std::move(release));
    }
    return m;
}

TEST(ManifestFloor, TheSignedTimeDecidesAndIsKeptUnlessFarAhead) {
    InstalledIndex index;
    index.newest_versions["stable"] = "2.1.0";
    index.newest_generated_at["stable"] = format_utc_iso8601(kNow - 100);

    // Older: refused, whatever it offers.
    auto older = check_manifest_floor(index, manifest(format_utc_iso8601(kNow - 101), {"9.0.0"}), "stable", kNow);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind, ErrorKind::Integrity);

    // The same instant or newer: taken, even with an older build, and the floors follow it.
    for (std::uint64_t at : {kNow - 100, kNow - 50}) {
        auto taken = check_manifest_floor(index, manifest(format_utc_iso8601(at), {"2.0.1"}), "stable", kNow);
        ASSERT_TRUE(taken) << app_error_message(taken.error());
        EXPECT_EQ(taken->generated_at, format_utc_iso8601(at));
        InstalledIndex kept = index;
        keep_manifest_floor(kept, "stable", *taken);
        EXPECT_EQ(kept.newest_generated_at.at("stable"), format_utc_iso8601(at));
        EXPECT_EQ(kept.newest_versions.at("stable"), "2.0.1");
    }

    // Up to a day ahead of the clock is kept; a second more is taken but not kept.
    const std::uint64_t day = kManifestClockSlackSeconds;
    auto at_the_edge = check_manifest_floor(index, manifest(format_utc_iso8601(kNow + day), {"2.0.1"}), "stable", kNow);
    ASSERT_TRUE(at_the_edge);
    EXPECT_TRUE(at_the_edge->generated_at);
    auto past_it = check_manifest_floor(index, manifest(format_utc_iso8601(kNow + day + 1), {"2.0.1"}), "stable", kNow);
    ASSERT_TRUE(past_it);
    EXPECT_FALSE(past_it->generated_at);
    InstalledIndex kept = index;
    keep_manifest_floor(kept, "stable", *past_it);
    EXPECT_EQ(kept.newest_generated_at.at("stable"), format_utc_iso8601(kNow - 100));
}

TEST(ManifestFloor, WithoutATimeOnlyNumbersAreCompared) {
    struct Case {
        const char* label;
        std::optional<std::string> kept;
        std::vector<std::string> offered;
        bool taken;
        std::optional<std::string> kept_after;
    };
    const Case cases[] = {
        {"nothing kept", std::nullopt, {"1.0.0"}, true, "1.0.0"},
        {"newer", "2.0.0", {"2.0.1"}, true, "2.0.1"},
        {"older", "2.0.0", {"1.9.9"}, false, "2.0.0"},
        {"a name after a number", "2.0.0", {"v1.0.0"}, true, "2.0.0"},
        {"a number after a name", "v2.2.0", {"3.0.0"}, true, "3.0.0"},
        {"a smaller number after a name", "v2.2.0", {"1.0.0"}, true, "1.0.0"},
        {"the newest number decides, a name beside it aside", "2.0.0", {"zzz", "1.0.0"}, false, "2.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstalledIndex index;
        if (c.kept) index.newest_versions["stable"] = *c.kept;
        for (std::optional<std::string> made : {std::optional<std::string>(), std::optional<std::string>("soon")}) {
            auto checked = check_manifest_floor(index, manifest(made, c.offered), "stable", kNow);
            ASSERT_EQ(checked.has_value(), c.taken);
            if (!checked) continue;
            EXPECT_FALSE(checked->timed);
            InstalledIndex kept = index;
            keep_manifest_floor(kept, "stable", *checked);
            EXPECT_EQ(newest_accepted_version(kept, "stable"), c.kept_after);
        }
    }
}

}  // namespace
}  // namespace vorn
