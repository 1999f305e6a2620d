#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Whole seconds since 1970-01-01T00:00:00Z for a wall-clock reading, rounded down; a reading
// before 1970 gives 0.
std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point when);

// The current wall-clock time in whole seconds since 1970 (what the launcher stores as a time).
std::uint64_t unix_now();

// "YYYY-MM-DDTHH:MM:SSZ" in UTC on the proleptic Gregorian calendar; the year has at least
// four digits.
std::string format_utc_iso8601(std::uint64_t unix_seconds);

// A moment read from a time text: whole seconds since 1970-01-01T00:00:00Z (negative before it) and
// the nanoseconds after them. Later moments compare greater.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const UtcInstant&) const = default;
};

// An RFC 3339 date and time ("2026-12-14T10:00:00Z", "2026-12-14T11:00:00.250+01:00"), also in the
// ISO 8601 spellings close to it: "t" or a space for the "T", "z" for the "Z", a zone of "+HHMM" or
// "+HH", a leap second 60. None for any other text: a date alone, a time without its zone, a
// field out of range, anything around it.
std::optional<UtcInstant> parse_utc_instant(std::string_view text);

// The current UTC year; the fallback year when the clock's text does not start with one.
std::uint16_t current_year();

}  // namespace vorn
