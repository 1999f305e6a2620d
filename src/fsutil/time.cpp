#include "fsutil/time.h"

#include <charconv>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::uint16_t kFallbackYear = 2026;
constexpr std::uint64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kSecondsPerHour = 3'600;
constexpr std::uint64_t kSecondsPerMinute = 60;
// Days from 0000-03-01 to 1970-01-01: counting from a March 1st puts the leap day at the end of
// each computed year, which keeps the month arithmetic linear.
constexpr std::uint64_t kDaysFromEraBaseToEpoch = 719'468;
constexpr std::uint64_t kDaysPerEra = 146'097;  // 400 Gregorian years

struct CivilDate {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

// The days-to-civil method on unsigned numbers: the input is never before 1970, so the era is
// never negative.
CivilDate civil_from_days(std::uint64_t days_since_epoch) {
    const std::uint64_t z = days_since_epoch + kDaysFromEraBaseToEpoch;
    const std::uint64_t era = z / kDaysPerEra;
    const std::uint64_t day_of_era = z - era * kDaysPerEra;
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t march_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::uint64_t unix_now() { return unix_seconds_at(std::chrono::system_clock::now()); }

std::string format_utc_iso8601(std::uint64_t unix_seconds) {
    const CivilDate date = civil_from_days(unix_seconds / kSecondsPerDay);
    const std::uint64_t second_of_day = unix_seconds % kSecondsPerDay;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       second_of_day / kSecondsPerHour, second_of_day % kSecondsPerHour / kSecondsPerMinute,
                       second_of_day % kSecondsPerMinute);
}

std::uint16_t current_year() {
    const std::string text = format_utc_iso8601(unix_now());
    if (text.size() < 4) return kFallbackYear;
    std::uint16_t year = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + 4, year);
    if (ec != std::errc{} || end != text.data() + 4) return kFallbackYear;
    return year;
}

}  // namespace vorn
