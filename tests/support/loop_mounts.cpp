/*
 * Builds file systems in image files and mounts them by running the system's own programs. A test
 * goes from make_image to attach to mount; attach and mount note what they made in lists, unmount
 * and detach strike it off, and the destructor takes down what is left. A failure in the
 * constructor, make_image or attach is kept in unavailable_ and makes later calls of the latter
 * two refuse at once, while mount, unmount and detach just return theirs.
 */
#include "support/loop_mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/system_programs.h"

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// A mount the test's own processes still hold, or a device a closing FUSE daemon still holds, is
// let go within a few seconds.
constexpr int kAttempts = 60;
// No pause comes before the first try, so giving up takes 59 * 50 ms = 2.95 s of waiting.
constexpr auto kPause = std::chrono::milliseconds(50);

std::string failure_of(const std::string& program, const ProgramRun& run) {
    if (!run.status) return program + " could not be run";
    return program + " exited " + std::to_string(*run.status) + (run.output.empty() ? "" : ": " + run.output);
}

}  // namespace

// The first reason found is kept. Passing these checks does not prove that a device can be had;
// attach finds that out.
LoopMounts::LoopMounts() {
    if (::geteuid() != 0) {
        unavailable_ = "mounting file systems on loop devices takes root";
    } else if (::access("/dev/loop-control", F_OK) != 0) {
        unavailable_ = "this machine has no loop devices (/dev/loop-control is missing)";
    } else if (!system_program("losetup") || !system_program("mount") || !system_program("umount")) {
        unavailable_ = "losetup, mount or umount is missing";
    }
}

LoopMounts::~LoopMounts() {
    // A later mount may lie inside an earlier one, which stays busy until the inner one is off.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
        const fs::path at = *it;
        if (unmount(at)) {
            // Taken off the tree at once and let go when its last user does, so that removing the
            // folders around it never reaches into it.
            if (const auto umount = system_program("umount")) run_quietly({*umount, "-l", at.string()});
        }
    }
    // Only now, as a mounted file system keeps its device in use.
    for (auto it = attached_.rbegin(); it != attached_.rend(); ++it) {
        const fs::path device = *it;
        (void)detach(device);
    }
}

std::optional<fs::path> LoopMounts::make_image(const std::string& name, off_t bytes, std::vector<std::string> mkfs) {
    if (unavailable_) return std::nullopt;
    const auto program = system_program(mkfs.front());
    if (!program) {
        unavailable_ = mkfs.front() + " is missing (scripts/install-deps installs it)";
        return std::nullopt;
    }
    const fs::path image = images_ / (name + ".img");
    // O_EXCL makes a `name` used twice fail instead of overwriting an image that may be attached.
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, bytes) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
        unavailable_ = "cannot make an image file in " + images_.path().string();
        return std::nullopt;
    }
    mkfs.front() = *program;
    mkfs.push_back(image.string());
    const ProgramRun made = run_program(mkfs);
    if (made.status != 0) {
        unavailable_ = failure_of(mkfs.front(), made);
        return std::nullopt;
    }
    return image;
}

std::optional<fs::path> LoopMounts::attach(const fs::path& image) {
    if (unavailable_) return std::nullopt;
    const std::string losetup = *system_program("losetup");
    const ProgramRun run = run_program({losetup, "--find", "--show", image.string()});
    if (run.status != 0 || !run.output.starts_with("/dev/")) {
        unavailable_ = "no loop device can be had here: " + failure_of(losetup, run);
        return std::nullopt;
    }
    // Noted at once, so that the device is let go even if no mount follows.
    attached_.emplace_back(run.output);
    return fs::path(run.output);
}

std::optional<std::string> LoopMounts::mount(std::vector<std::string> words, const fs::path& at) {
    const auto program = system_program(words.front());
    if (!program) return words.front() + " is missing (scripts/install-deps installs it)";
    words.front() = *program;
    std::error_code ec;
    // An error here is not reported by itself; it shows when the mount program fails.
    fs::create_directories(at, ec);
    std::string failed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kPause);
        const ProgramRun run = run_program(words);
        if (run.status == 0) {
            mounted_.push_back(at);
            return std::nullopt;
        }
        failed = failure_of(words.front(), run);
    }
    return failed;
}

std::optional<std::string> LoopMounts::unmount(const fs::path& at) {
    // Relies on the constructor having found umount, so call this only where it did.
    const std::string umount = *system_program("umount");
    std::string failed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kPause);
        const ProgramRun run = run_program({umount, at.string()});
        if (run.status == 0) {
            // The newest mount there is off; one under it may still be listed.
            if (const auto it = std::find(mounted_.rbegin(), mounted_.rend(), at); it != mounted_.rend()) {
                // A reverse iterator's base is one place past its element, so one step on gives
                // the element itself: in {A, B, A} the search finds index 2 and the erase leaves
                // {A, B}.
                mounted_.erase(std::next(it).base());
            }
            return std::nullopt;
        }
        failed = failure_of(umount, run);
    }
    return failed;
}

std::optional<std::string> LoopMounts::detach(const fs::path& device) {
    const std::string losetup = *system_program("losetup");
    std::string failed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kPause);
        const ProgramRun run = run_program({losetup, "-d", device.string()});
        if (run.status == 0) {
            // Compared by path, so `device` must be spelled as attach returned it to be struck
            // off.
            std::erase(attached_, device);
            return std::nullopt;
        }
        failed = failure_of(losetup, run);
    }
    return failed;
}

std::string blkid_uuid(const fs::path& device) {
    const auto blkid = system_program("blkid");
    // EXPECT_TRUE records the failure but does not return, hence the check after it.
    EXPECT_TRUE(blkid) << "util-linux is missing its blkid program";
    if (!blkid) return {};
    const ProgramRun run = run_program({*blkid, "-s", "UUID", "-o", "value", device.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    // blkid ends the value with a newline, which would spoil comparisons.
    std::string uuid = run.output;
    while (!uuid.empty() && std::isspace(static_cast<unsigned char>(uuid.back()))) uuid.pop_back();
    return uuid;
}

}  // namespace vorn::testing
