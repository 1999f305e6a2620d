#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorn::testing {

// File systems in image files on loop devices, mounted for one test and taken down at its end,
// mounts first and the newest first, then the loop devices, also when the test fails. It takes
// root, a loop device and the file system's tools (scripts/install-deps installs them); where the
// machine allows none of it, `unavailable` says why, for the test to skip with. Declare it after
// the folders it mounts in, so that it is taken down before they are removed.
class LoopMounts {
public:
    LoopMounts();
    ~LoopMounts();
    LoopMounts(const LoopMounts&) = delete;
    LoopMounts& operator=(const LoopMounts&) = delete;

    // Why nothing can be mounted here; none while it can, as far as is known.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

    // A sparse image of `bytes` in a temporary folder, made into a file system by `mkfs` (the
    // program's name and options; the image's path goes last). None, with `unavailable` saying why,
    // when it cannot be made.
    std::optional<std::filesystem::path> make_image(const std::string& name, off_t bytes,
                                                    std::vector<std::string> mkfs);
    // `image` on a free loop device, which is detached at the end; the device's path. None, with
    // `unavailable` saying why, when there is none.
    std::optional<std::filesystem::path> attach(const std::filesystem::path& image);
    // Runs the system program `words[0]` with the rest of `words` to mount something at `at` (made
    // when missing), which is unmounted at the end. A device the last unmount let go may still be
    // held by a FUSE daemon that is closing: a failed mount is tried again for a few seconds. Why
    // it failed; none once it is mounted.
    std::optional<std::string> mount(std::vector<std::string> words, const std::filesystem::path& at);
    // Unmounts `at` now; why it failed, none once it is off.
    std::optional<std::string> unmount(const std::filesystem::path& at);
    // Detaches the loop device `device` now; why it failed, none once it is free.
    std::optional<std::string> detach(const std::filesystem::path& device);

private:
    TempDir images_;
    std::optional<std::string> unavailable_;
    std::vector<std::filesystem::path> mounted_;
    std::vector<std::filesystem::path> attached_;
};

// A drive's serial or UUID as blkid shows it, read as root; empty, with a failure, when it can't be.
std::string blkid_uuid(const std::filesystem::path& device);

}  // namespace vorn::testing
