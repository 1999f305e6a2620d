/*
 * Turns date and time texts into seconds since 1970 and such seconds back into text, by integer
 * arithmetic on the Gregorian calendar. Parsing reads fixed columns, checks their ranges, takes
 * the date through `days_from_civil` and subtracts the zone; formatting goes the other way through
 * `civil_from_days`. Both calendar functions start their years on March 1st and share the era
 * constants, so they must change together. A parsed instant may lie before 1970, while a clock
 * reading from before then is clamped to 0 ahead of the unsigned formatting.
 */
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
    // Day 0 gives z 719468, era 4, day 135080 of it, year 369, day 306 and March-based month 10,
    // which is 1970-01-01.
    const std::uint64_t z = days_since_epoch + kDaysFromEraBaseToEpoch;
    const std::uint64_t era = z / kDaysPerEra;
    const std::uint64_t day_of_era = z - era * kDaysPerEra;
    // Takes the leap days out before dividing by 365. The last term matters on day 146096 alone,
    // the leap day ending an era: without it that day would fall in year 400 instead of 399.
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Five months from March on hold 153 days, so this line and the next find month and day
    // without a table.
    const std::uint64_t march_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// The civil-to-days method: days from 1970-01-01 to the date (negative before it), for years 0-9999.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February close the year before: 2024-02-29 counts as day 365 of 2023, and comes
    // out as 19782.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted first: January of year 0
    // becomes year -1, which must land in era -1 as year 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<std::uint64_t>(year - era * 400);
    const std::uint64_t march_month = month > 2 ? month - 3 : month + 9;
    const std::uint64_t day_of_year = (153 * march_month + 2) / 5 + day - 1;
    const std::uint64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * static_cast<std::int64_t>(kDaysPerEra) + static_cast<std::int64_t>(day_of_era) -
           static_cast<std::int64_t>(kDaysFromEraBaseToEpoch);
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Exactly `count` ASCII digits at `at`.
std::optional<unsigned> read_digits(std::string_view text, std::size_t at, std::size_t count) {
    // `at` is compared first because the unsigned subtraction would wrap for a text shorter than
    // that.
    if (at > text.size() || text.size() - at < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// The zone at the end of a time text, in seconds east of UTC: "Z", "+HH:MM", "+HHMM" or "+HH".
std::optional<std::int64_t> read_zone(std::string_view zone) {
    if (zone == "Z" || zone == "z") return 0;
    // An empty zone fails here, so a time that names no zone is refused instead of being taken as
    // UTC.
    if (zone.size() != 3 && zone.size() != 5 && zone.size() != 6) return std::nullopt;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    const auto hours = read_digits(zone, 1, 2);
    std::optional<unsigned> minutes = 0;
    if (zone.size() == 5) minutes = read_digits(zone, 3, 2);
    if (zone.size() == 6) minutes = zone[3] == ':' ? read_digits(zone, 4, 2) : std::nullopt;
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const auto offset = static_cast<std::int64_t>(*hours * kSecondsPerHour + *minutes * kSecondsPerMinute);
    return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<UtcInstant> parse_utc_instant(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]zone
    constexpr std::size_t kFractionAt = 19;
    constexpr std::size_t kMaxFractionDigits = 9;
    const auto year = read_digits(t, 0, 4);
    const auto month = read_digits(t, 5, 2);
    const auto day = read_digits(t, 8, 2);
    const auto hour = read_digits(t, 11, 2);
    const auto minute = read_digits(t, 14, 2);
    const auto second = read_digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // These indexes are in range: the seconds were read from columns 17 and 18, so the text has at
    // least 19 characters.
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    // The month is checked before `days_in_month` uses it as a table index. Second 60 is let in
    // for leap seconds and counts as the first second of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }

    std::size_t at = kFractionAt;
    std::uint32_t nanoseconds = 0;
    if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
        const std::size_t digits_at = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        const std::size_t digits = at - digits_at;
        if (digits == 0) return std::nullopt;
        // Digits past the nanosecond are dropped, never rounded up into the next second.
        for (std::size_t i = 0; i < kMaxFractionDigits; ++i) {
            // Missing digits count as zeros, which scales any fraction to nanoseconds: ".5" gives
            // 500000000.
            nanoseconds = nanoseconds * 10 + (i < digits ? static_cast<std::uint32_t>(t[digits_at + i] - '0') : 0);
        }
    }
    const auto zone = read_zone(t.substr(std::min(at, t.size())));
    if (!zone) return std::nullopt;

    // A zone east of UTC is ahead of it, so its offset is subtracted: 12:00+02:00 is 10:00 UTC.
    // The fraction stays out of the sum and counts forward even before 1970:
    // 1969-12-31T23:59:59.5Z is -1 second and 500000000 nanoseconds.
    const std::int64_t seconds = days_from_civil(*year, *month, *day) * static_cast<std::int64_t>(kSecondsPerDay) +
                                 static_cast<std::int64_t>(*hour * kSecondsPerHour + *minute * kSecondsPerMinute +
                                                           *second) -
                                 *zone;
    return UtcInstant{seconds, nanoseconds};
}

std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // A negative count cast to unsigned would become a huge time.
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
    // All four characters must be digits; a parse that stops early gives the fallback year, not a
    // shortened one.
    if (ec != std::errc{} || end != text.data() + 4) return kFallbackYear;
    return year;
}

}  // namespace vorn
