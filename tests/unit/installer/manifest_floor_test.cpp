// The rollback floor of the signed release manifest: the signed time first, and once one is kept no
// manifest without one or past the clock, and at the kept time only the kept manifest; the build
// version only without a kept time, never a byte comparison; a time far ahead of the clock moves no
// floor.

#include "installer/manifest_floor.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_config.h"
#include "fsutil/time.h"

namespace vorn {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;
// Stand-ins for the SHA-256 of two signed payloads.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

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
    auto older = check_manifest_floor(index, manifest(format_utc_iso8601(kNow - 101), {"9.0.0"}), kHashA, "stable", kNow);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind, ErrorKind::Integrity);

    // The same instant or newer: taken, even with an older build, and the floors follow it.
    for (std::uint64_t at : {kNow - 100, kNow - 50}) {
        auto taken = check_manifest_floor(index, manifest(format_utc_iso8601(at), {"2.0.1"}), kHashA, "stable", kNow);
        ASSERT_TRUE(taken) << app_error_message(taken.error());
        EXPECT_EQ(taken->generated_at, format_utc_iso8601(at));
        InstalledIndex kept = index;
        keep_manifest_floor(kept, "stable", *taken);
        EXPECT_EQ(kept.newest_generated_at.at("stable"), format_utc_iso8601(at));
        EXPECT_EQ(kept.newest_versions.at("stable"), "2.0.1");
        EXPECT_EQ(kept.newest_manifest_sha256.at("stable"), kHashA);
    }

    // Up to a day ahead of the clock is kept; a second more is refused, for the clock cannot tell it
    // from a copy made before the kept one.
    const std::uint64_t day = kManifestClockSlackSeconds;
    auto at_the_edge =
        check_manifest_floor(index, manifest(format_utc_iso8601(kNow + day), {"2.0.1"}), kHashA, "stable", kNow);
    ASSERT_TRUE(at_the_edge);
    EXPECT_TRUE(at_the_edge->generated_at);
    EXPECT_EQ(at_the_edge->payload_sha256, kHashA);
    auto past_it =
        check_manifest_floor(index, manifest(format_utc_iso8601(kNow + day + 1), {"2.2.0"}), kHashA, "stable", kNow);
    ASSERT_FALSE(past_it);
    EXPECT_EQ(past_it.error().kind, ErrorKind::Integrity);
}

// Once a time is kept, a manifest that cannot show its own could be any copy made before it: it is
// refused whatever it offers, and another channel's kept time does not count.
TEST(ManifestFloor, OnceATimeIsKeptAManifestWithoutAUsableOneIsRefused) {
    InstalledIndex index;
    index.newest_versions["stable"] = "2.0.1";
    index.newest_generated_at["stable"] = "2026-12-13T18:47:44Z";
    index.newest_generated_at["beta"] = "2026-12-13T18:47:44Z";
    const std::optional<std::string> no_date[] = {
        std::nullopt, "yesterday", "2026-12-09T18:47:44", "2026-12-09", "2020-01-01T00:00:00 Z", "20200101T000000Z",
        "2026-02-30T00:00:00Z",
    };
    const std::vector<std::string> offers[] = {{"2.1.0"}, {"9.0.0"}, {"2.0.1"}, {"v1.0.0"}, {}};
    for (const auto& made : no_date) {
        for (const auto& offered : offers) {
            SCOPED_TRACE(fmt::format("{} offering {}", made.value_or("no generated_at"), fmt::join(offered, ",")));
            auto refused = check_manifest_floor(index, manifest(made, offered), kHashA, "stable", kNow);
            ASSERT_FALSE(refused);
            EXPECT_EQ(app_error_message(refused.error()),
                      "Integrity check failed: the stable release manifest carries no usable date, and one this "
                      "launcher already used did (made 2026-12-13T18:47:44Z). The service may be sending an outdated "
                      "copy; try again later");
        }
    }
    // A channel that never kept a time of its own keeps the version rule.
    auto untimed = check_manifest_floor(index, manifest(std::nullopt, {"2.1.0"}), kHashA, "other", kNow);
    ASSERT_TRUE(untimed) << app_error_message(untimed.error());
    EXPECT_EQ(untimed->date, ManifestDate::None);
}

// A time more than a day ahead of the clock is a maker's typo, a copy made to outlast the floor, or
// the sign of a slow clock. Once a time is kept it is refused whatever it offers, for versions
// alone cannot tell a withdrawn build coming back from an upgrade, and the user is told to look at
// the clock. Before any time is kept it brings newer builds, never withdraws one, and moves no floor.
TEST(ManifestFloor, AheadOfTheClockIsRefusedOnceATimeIsKeptAndWithdrawsNothingBefore) {
    constexpr std::uint64_t kDay = kManifestClockSlackSeconds;
    enum class Outcome { Taken, GoesBack, ClockWrong };
    struct Case {
        const char* label;
        bool time_kept;                        // kNow - 100 kept besides the version 2.1.0
        std::uint64_t made;                    // the manifest's `generated_at`
        std::vector<std::string> offered;
        std::uint64_t now;                     // this machine's clock
        Outcome outcome;
    };
    const Case cases[] = {
        {"a newer build", true, kNow + 3 * kDay, {"2.2.0"}, kNow, Outcome::ClockWrong},
        {"the same build", true, kNow + 3 * kDay, {"2.1.0"}, kNow, Outcome::ClockWrong},
        {"an older build", true, kNow + 3 * kDay, {"2.0.1"}, kNow, Outcome::ClockWrong},
        {"an older build beside a name", true, kNow + 3 * kDay, {"v9.0.0", "2.0.1"}, kNow, Outcome::ClockWrong},
        {"only a name", true, kNow + 3 * kDay, {"v1.0.0"}, kNow, Outcome::ClockWrong},
        {"no build for this platform", true, kNow + 3 * kDay, {}, kNow, Outcome::ClockWrong},
        {"a clock 400 days slow, a new manifest", true, kNow, {"2.2.0"}, kNow - 400 * kDay, Outcome::ClockWrong},
        {"a clock 400 days slow, a withdrawal", true, kNow, {"2.0.1"}, kNow - 400 * kDay, Outcome::ClockWrong},
        {"a newer build, no time kept", false, kNow + 3 * kDay, {"3.0.0"}, kNow, Outcome::Taken},
        {"the same build, no time kept", false, kNow + 3 * kDay, {"2.1.0"}, kNow, Outcome::Taken},
        {"an older build, no time kept", false, kNow + 3 * kDay, {"2.0.1"}, kNow, Outcome::GoesBack},
        {"an older build beside a name, no time kept", false, kNow + 3 * kDay, {"v9.0.0", "2.0.1"}, kNow,
         Outcome::GoesBack},
        {"only a name, no time kept", false, kNow + 3 * kDay, {"v1.0.0"}, kNow, Outcome::Taken},
        {"no build for this platform, no time kept", false, kNow + 3 * kDay, {}, kNow, Outcome::Taken},
        {"a clock 400 days slow, a withdrawal, no time kept", false, kNow, {"2.0.1"}, kNow - 400 * kDay,
         Outcome::GoesBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstalledIndex index;
        index.newest_versions["stable"] = "2.1.0";
        if (c.time_kept) index.newest_generated_at["stable"] = format_utc_iso8601(kNow - 100);
        auto checked =
            check_manifest_floor(index, manifest(format_utc_iso8601(c.made), c.offered), kHashA, "stable", c.now);
        ASSERT_EQ(checked.has_value(), c.outcome == Outcome::Taken)
            << (checked ? "" : app_error_message(checked.error()));
        if (!checked) {
            EXPECT_EQ(checked.error().kind, ErrorKind::Integrity);
            if (c.outcome == Outcome::GoesBack) {
                EXPECT_TRUE(app_error_message(checked.error())
                                .starts_with("Integrity check failed: the stable release manifest would go back from "
                                             "2.1.0 to 2.0.1, and it was made " +
                                             format_utc_iso8601(c.made) +
                                             ", more than a day ahead of this computer's clock"))
                    << app_error_message(checked.error());
            } else {
                EXPECT_EQ(app_error_message(checked.error()),
                          fmt::format("Integrity check failed: the stable release manifest was made {}, more than a "
                                      "day ahead of this computer's clock, and one this launcher already used was "
                                      "made {}. Check the computer's date and time, then try again",
                                      format_utc_iso8601(c.made), format_utc_iso8601(kNow - 100)));
            }
            continue;
        }
        EXPECT_EQ(checked->date, ManifestDate::AheadOfClock);
        InstalledIndex kept = index;
        keep_manifest_floor(kept, "stable", *checked);
        EXPECT_EQ(kept.newest_versions, index.newest_versions);
        EXPECT_EQ(kept.newest_generated_at, index.newest_generated_at);
        EXPECT_TRUE(kept.newest_manifest_sha256.empty());
    }

    // Nothing kept at all: taken, and still nothing kept.
    InstalledIndex empty;
    auto first =
        check_manifest_floor(empty, manifest(format_utc_iso8601(kNow + 3 * kDay), {"1.0.0"}), kHashA, "stable", kNow);
    ASSERT_TRUE(first);
    keep_manifest_floor(empty, "stable", *first);
    EXPECT_TRUE(empty.newest_versions.empty());
    EXPECT_TRUE(empty.newest_generated_at.empty());
}

// Two manifests signed at the same instant cannot be ordered by their time: at the kept time only
// the manifest kept (by the hash of its signed payload) is taken. A time kept by an earlier version
// has no hash beside it: the manifest of that time is taken and its hash kept from then on.
TEST(ManifestFloor, AtTheKeptTimeOnlyTheKeptManifestIsTaken) {
    const std::string kept_at = format_utc_iso8601(kNow - 100);
    struct Case {
        const char* label;
        std::optional<std::string> kept_hash;
        std::string made;  // the manifest's `generated_at`
        std::string hash;  // its payload's
        bool taken;
    };
    const Case cases[] = {
        {"the kept manifest again", kHashA, kept_at, kHashA, true},
        {"the kept manifest, its hash kept in capitals", std::string(64, 'A'), kept_at, kHashA, true},
        {"another manifest of the same time", kHashA, kept_at, kHashB, false},
        {"another of the same instant in another zone", kHashA,
         format_utc_iso8601(kNow - 100 - 3600).substr(0, 19) + "-01:00", kHashB, false},
        {"another of the same instant with a fraction cut away", kHashA,
         kept_at.substr(0, 19) + ".0000000001Z", kHashB, false},
        {"a newer one", kHashA, format_utc_iso8601(kNow - 99), kHashB, true},
        {"the same time, no hash kept", std::nullopt, kept_at, kHashB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstalledIndex index;
        index.newest_versions["stable"] = "2.1.0";
        index.newest_generated_at["stable"] = kept_at;
        if (c.kept_hash) index.newest_manifest_sha256["stable"] = *c.kept_hash;
        index.newest_manifest_sha256["beta"] = kHashA;
        auto checked = check_manifest_floor(index, manifest(c.made, {"2.0.1"}), c.hash, "stable", kNow);
        ASSERT_EQ(checked.has_value(), c.taken) << (checked ? "" : app_error_message(checked.error()));
        if (!checked) {
            EXPECT_EQ(checked.error().kind, ErrorKind::Integrity);
            EXPECT_EQ(app_error_message(checked.error()),
                      "Integrity check failed: the stable release manifest was made at the same time as one this "
                      "launcher already used (" +
                          kept_at +
                          ") but differs from it. The service may be sending an outdated copy; try again later");
            continue;
        }
        InstalledIndex kept = index;
        keep_manifest_floor(kept, "stable", *checked);
        EXPECT_EQ(kept.newest_generated_at.at("stable"), c.made);
        EXPECT_EQ(kept.newest_manifest_sha256,
                  (std::map<std::string, std::string>{{"beta", kHashA}, {"stable", c.hash}}));
        EXPECT_EQ(kept.newest_versions.at("stable"), "2.0.1");
    }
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
            auto checked = check_manifest_floor(index, manifest(made, c.offered), kHashA, "stable", kNow);
            ASSERT_EQ(checked.has_value(), c.taken);
            if (!checked) continue;
            EXPECT_EQ(checked->date, ManifestDate::None);
            InstalledIndex kept = index;
            keep_manifest_floor(kept, "stable", *checked);
            EXPECT_EQ(newest_accepted_version(kept, "stable"), c.kept_after);
        }
    }
}

}  // namespace
}  // namespace vorn
