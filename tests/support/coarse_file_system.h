#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vorn::testing {

// A small ext4 made with 128-byte inodes, whose time stamps are whole seconds, loop-mounted for one
// test: made in an image in a temporary folder, unmounted and removed with it at the end, also
// when the test fails. Mounting takes root, a loop device and mkfs.ext4.
class CoarseStampFileSystem {
public:
    CoarseStampFileSystem();
    ~CoarseStampFileSystem();
    CoarseStampFileSystem(const CoarseStampFileSystem&) = delete;
    CoarseStampFileSystem& operator=(const CoarseStampFileSystem&) = delete;

    // Why it could not be mounted here; none once it is.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // Its root, the user's alone.
    const std::filesystem::path& path() const { return mount_point_; }

private:
    TempDir dir_;
    std::filesystem::path mount_point_;
    std::optional<std::string> unavailable_;
};

// Waits until the wall clock has just passed to the next whole second, so that what a test does in
// the next few hundred milliseconds is stamped with that one second.
void wait_for_the_next_second();

}  // namespace vorn::testing
