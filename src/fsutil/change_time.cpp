#include "fsutil/change_time.h"

namespace vorn {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// How far the kernel's stamp of a change may trail the wall clock at that change.
constexpr std::int64_t kStampTickNs = 100'000'000;
// A stamp with no part below the millisecond may come from a file system that keeps whole seconds
// (ext4 with small inodes, ext2 and ext3, many network servers) or FAT's two, where a change made
// up to that long after it carries it still. On a file system that keeps nanoseconds such a stamp
// comes once in a million, and its entry is then only read again.
constexpr long kFinestCoarseGrainNs = 1'000'000;
constexpr std::int64_t kCoarsestGrainNs = 2 * kNanosecondsPerSecond;

std::int64_t grain_of(const timespec& stamp) {
    return stamp.tv_nsec % kFinestCoarseGrainNs == 0 ? kCoarsestGrainNs : 0;
}

std::int64_t stamp_ns(const timespec& stamp) {
    return static_cast<std::int64_t>(stamp.tv_sec) * kNanosecondsPerSecond + stamp.tv_nsec;
}

}  // namespace

std::int64_t wall_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

bool change_time_settled(const timespec& changed, std::int64_t read_at) {
    return stamp_ns(changed) + grain_of(changed) + kStampTickNs <= read_at;
}

std::int64_t latest_write_ns(const timespec& written) { return stamp_ns(written) + grain_of(written); }

}  // namespace vorn
