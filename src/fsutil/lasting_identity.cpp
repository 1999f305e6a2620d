#include "fsutil/lasting_identity.h"

#include <sys/vfs.h>

namespace vorn {

namespace {

// FAT keeps last-write times in steps of two seconds, exFAT in steps of ten milliseconds.
constexpr std::int64_t kFatTimeStepNs = 2'000'000'000;
constexpr std::int64_t kExfatTimeStepNs = 10'000'000;

std::int64_t floor_to(std::int64_t ns, std::int64_t step) {
    const std::int64_t q = ns / step;
    return (ns % step != 0 && ns < 0 ? q - 1 : q) * step;
}

}  // namespace

FileSystemKeeps file_system_keeps(std::uint64_t type) {
    switch (type) {
        case kMsdosMagic:
            return {.inode_numbers = false, .change_times = false, .time_step_ns = kFatTimeStepNs};
        case kExfatMagic:
            return {.inode_numbers = false, .change_times = false, .time_step_ns = kExfatTimeStepNs};
        // A FUSE file system gives the times its daemon reads from the disk, but its inode numbers
        // are the FUSE library's, counted up as files are looked up.
        case kFuseMagic:
            return {.inode_numbers = false, .change_times = true, .time_step_ns = 1};
        // A share whose server gives no file ids gets inode numbers made up by the client.
        case kCifsMagic:
        case kSmb2Magic:
            return {.inode_numbers = false, .change_times = true, .time_step_ns = 1};
        default:
            return {};
    }
}

FileSystemKeeps file_system_keeps_at(const std::filesystem::path& path) {
    struct statfs found {};
    if (::statfs(path.c_str(), &found) != 0) return {};
    return file_system_keeps(static_cast<std::uint64_t>(found.f_type));
}

bool same_kept_time_in_steps(std::int64_t a, std::int64_t b, std::int64_t step_ns) {
    return floor_to(a, step_ns) == floor_to(b, step_ns);
}

}  // namespace vorn
