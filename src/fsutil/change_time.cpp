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

}  // namespace

std::int64_t wall_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

bool change_time_settled(const timespec& changed, std::int64_t read_at) {
    const std::int64_t grain = changed.tv_nsec % kFinestCoarseGrainNs == 0 ? kCoarsestGrainNs : 0;
    const std::int64_t stamp = static_cast<std::int64_t>(changed.tv_sec) * kNanosecondsPerSecond + changed.tv_nsec;
    return stamp + grain + kStampTickNs <= read_at;
}

}  // namespace vorn
