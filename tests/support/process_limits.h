#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

namespace vorn::testing {

// While it lives, every write of this process that would take a file past `bytes` fails with
// EFBIG, the way a full disk fails a write half-way. Root is bound by it too, unlike by modes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_limit_{};
    struct sigaction old_action_ {};
};

// While it lives, this process creates files with the given umask, and the launcher's code in it
// acts as if the user had started it with that umask.
class Umask {
public:
    explicit Umask(mode_t mask);
    ~Umask();
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

}  // namespace vorn::testing
