#pragma once

#include <ctime>

#include <cstdint>

namespace vorn {

// The wall clock (CLOCK_REALTIME), the clock file systems stamp changes with, in nanoseconds since
// 1970.
std::int64_t wall_clock_ns();

// Whether an entry's change time `changed`, as a stat gave it, is sure to move with any change made
// from `read_at` on (the wall clock before what the caller keeps of the entry was read), so that
// an equal change time later still means that nothing changed since. A file system stamps a change
// with a clock that ticks every few milliseconds, cut down to the grain it keeps: two changes
// within one tick or one grain may carry the same time.
bool change_time_settled(const timespec& changed, std::int64_t read_at);

// The latest moment a write stamped `written` (a modification time as a stat gave it) may have been
// made, in nanoseconds since 1970: a stamp cut down to whole seconds (exFAT through FUSE) or to
// FAT's two stands for any moment of its grain.
std::int64_t latest_write_ns(const timespec& written);

}  // namespace vorn
