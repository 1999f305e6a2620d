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
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(system_clock::now())};
    EXPECT_EQ(current_year(), static_cast<int>(today.year()));
}

}  // namespace
}  // namespace vorn
