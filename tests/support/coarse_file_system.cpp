#include "support/coarse_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "support/system_programs.h"

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// Room for a few small trees; mkfs.ext4 makes it in a moment.
constexpr off_t kImageBytes = off_t{16} << 20;
// A mount the test's own processes still hold is taken off once they let go.
constexpr int kUnmountAttempts = 20;
constexpr auto kUnmountPause = std::chrono::milliseconds(50);

}  // namespace

CoarseStampFileSystem::CoarseStampFileSystem() {
    if (::geteuid() != 0) {
        unavailable_ = "mounting a file system with whole-second time stamps takes root";
        return;
    }
    const auto mkfs = system_program("mkfs.ext4");
    const auto mount = system_program("mount");
    if (!mkfs || !mount) {
        unavailable_ = "mkfs.ext4 or mount is missing";
        return;
    }
    const fs::path image = dir_ / "coarse.img";
    const fs::path mount_point = dir_ / "mounted";
    fs::create_directory(mount_point);
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, kImageBytes) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) {
            unavailable_ = "cannot make an image file in " + dir_.path().string();
            return;
        }
    }
    if (run_quietly({*mkfs, "-q", "-F", "-I", "128", image.string()}) != 0) {
        unavailable_ = "mkfs.ext4 -I 128 failed on " + image.string();
        return;
    }
    if (run_quietly({*mount, "-o", "loop", image.string(), mount_point.string()}) != 0) {
        unavailable_ = "cannot loop-mount an image here (no loop device, or mounting is not allowed)";
        return;
    }
    mount_point_ = mount_point;
}

CoarseStampFileSystem::~CoarseStampFileSystem() {
    if (mount_point_.empty()) return;
    const auto umount = system_program("umount");
    for (int attempt = 0; umount && attempt < kUnmountAttempts; ++attempt) {
        if (run_quietly({*umount, mount_point_.string()}) == 0) return;
        std::this_thread::sleep_for(kUnmountPause);
    }
    // Taken off the tree at once and let go when its last user does, so that removing the
    // temporary folder never reaches into it.
    if (umount) run_quietly({*umount, "-l", mount_point_.string()});
}

void wait_for_the_next_second() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec));
}

}  // namespace vorn::testing
