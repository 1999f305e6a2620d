#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn {

// Whole seconds since 1970-01-01T00:00:00Z for a wall-clock reading, rounded down; a reading
// before 1970 gives 0.
std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point when);

// The current wall-clock time in whole seconds since 1970 (what the launcher stores as a time).
std::uint64_t unix_now();

// "YYYY-MM-DDTHH:MM:SSZ" in UTC on the proleptic Gregorian calendar; the year has at least
// four digits.
std::string format_utc_iso8601(std::uint64_t unix_seconds);

// The current UTC year; the fallback year when the clock's text does not start with one.
std::uint16_t current_year();

}  // namespace vorn
