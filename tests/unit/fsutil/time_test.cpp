/*
 * Checks the conversions between clock time, Unix seconds and UTC text, mostly through tables of
 * fixed instants that give the same result whenever the test runs. The functions that read the
 * clock themselves are compared with readings the test takes on its own. Formatting and parsing
 * meet in one round trip near the end, so both must agree on the written form.
 */
#include "fsutil/time.h"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using std::chrono::system_clock;

TEST(UnixSeconds, RoundsDownAndClampsBeforeTheEpoch) {
    using namespace std::chrono_literals;
    struct Case {
        const char* label;
        system_clock::time_point when;
        std::uint64_t expected;
    };
    // Rounding down alone would put one nanosecond before 1970 at -1, which an unsigned result
    // cannot hold, so instants before the epoch must give 0. After it the fraction is dropped:
    // 1999ms gives 1.
    const Case cases[] = {
        {"the epoch itself", system_clock::time_point{}, 0},
        {"a fraction below one second", system_clock::time_point{} + 999ms, 0},
        {"a fraction is dropped, not rounded", system_clock::time_point{} + 1999ms, 1},
        {"one nanosecond before 1970", system_clock::time_point{} - 1ns, 0},
        {"a day before 1970", system_clock::time_point{} - 24h, 0},
        {"a recent date", system_clock::time_point{} + 1'735'689'599s + 500ms, 1'735'689'599},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_seconds_at(c.when), c.expected) << c.label;
}

TEST(UnixNow, AgreesWithTheCLibraryClock) {
    // Readings on both sides of the call give a range instead of one value, since the second may
    // tick over in between.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t now = unix_now();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(FormatUtcIso8601, GivesTheCalendarDate) {
    struct Case {
        const char* label;
        std::uint64_t seconds;
        const char* expected;
    };
    // 2100 divides by 100 but not by 400, so its February ends on the 28th and 86'400 seconds
    // later it is March 1st; 2000 divides by 400 and keeps its 29th.
    const Case cases[] = {
        {"the epoch", 0, "1970-01-01T00:00:00Z"},
        {"a leap day", 951'782'400, "2000-02-29T00:00:00Z"},
        {"the day after a leap day", 951'868'800, "2000-03-01T00:00:00Z"},
        {"a century that is not a leap year", 4'107'456'000, "2100-02-28T00:00:00Z"},
        {"...so March follows February 28th", 4'107'542'400, "2100-03-01T00:00:00Z"},
        {"every time field at its maximum", 1'735'689'599, "2024-12-31T23:59:59Z"},
        {"single-digit fields are zero-padded", 1'000'000'000 + 3'601 + 60 * 4, "2001-09-09T02:50:41Z"},
        {"the last second of a four-digit year", 253'402'300'799, "9999-12-31T23:59:59Z"},
        {"a five-digit year is not cut", 253'402'300'800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_iso8601(c.seconds), c.expected) << c.label;
}

TEST(CurrentYear, IsTheUtcYearOfTheSystemClock) {
    // system_clock counts from the epoch in UTC, so flooring to whole days gives the UTC date,
    // whatever the local time zone.
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(system_clock::now())};
    EXPECT_EQ(current_year(), static_cast<int>(today.year()));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(ParseUtcInstant, ReadsRfc3339AndTheIso8601SpellingsCloseToIt) {
    struct Case {
        const char* text;
        std::optional<UtcInstant> expected;
    };
    // An offset is taken off the written time: 13:30 at +01:30 and 07:00 at -05:00 are both 12:00
    // UTC. Fraction digits past the ninth are cut, so ten nines stay within the same second.
    // Second 60 counts as the first second of the next day, and times before 1970 have negative
    // seconds.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", UtcInstant{0, 0}},
        {"2025-01-15T12:00:00Z", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15t12:00:00z", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15 12:00:00Z", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15T13:30:00+01:30", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15T13:30:00+0130", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15T13:00:00+01", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15T07:00:00-05:00", UtcInstant{1'736'942'400, 0}},
        {"2025-01-15T12:00:00.5Z", UtcInstant{1'736'942'400, 500'000'000}},
        {"2025-01-15T12:00:00,000000001Z", UtcInstant{1'736'942'400, 1}},
        {"2025-01-15T12:00:00.9999999999Z", UtcInstant{1'736'942'400, 999'999'999}},
        {"2024-02-29T00:00:00Z", UtcInstant{1'709'164'800, 0}},
        {"1969-12-31T23:59:59Z", UtcInstant{-1, 0}},
        {"2016-12-31T23:59:60Z", UtcInstant{1'483'228'800, 0}},
        // Not a time: nothing is guessed.
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2025-01-15", std::nullopt},
        {"2025-01-15T12:00:00", std::nullopt},
        {"2025-01-15T12:00Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-01-15T24:00:00Z", std::nullopt},
        {"2025-01-15T12:00:00.Z", std::nullopt},
        {"2025-01-15T12:00:00+24:00", std::nullopt},
        {"2025-01-15T12:00:00Z ", std::nullopt},
        {" 2025-01-15T12:00:00Z", std::nullopt},
        {"+2025-01-15T12:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_utc_instant(c.text);
        // This has to stop the test on a mismatch, because the lines below dereference both
        // optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->seconds, c.expected->seconds);
            EXPECT_EQ(got->nanoseconds, c.expected->nanoseconds);
        }
    }
    // The written form of the launcher's own clock reads back as the same second.
    EXPECT_EQ(parse_utc_instant(format_utc_iso8601(1'736'942'400))->seconds, 1'736'942'400);
    // The seconds are equal here, so the nanoseconds, 0 against 1, must decide the order.
    EXPECT_LT(*parse_utc_instant("2025-01-15T12:00:00Z"), *parse_utc_instant("2025-01-15T12:00:00.000000001Z"));
}

}  // namespace
}  // namespace vorn
