#include "fsutil/launcher_umask.h"

#include <sys/stat.h>

#include <atomic>

namespace vorn {

namespace {

// Nothing the launcher or the game makes may be writable by anyone but the user.
constexpr mode_t kAlwaysTakenAway = S_IWGRP | S_IWOTH;

// The umask, read while the program is loaded and no other thread runs yet; put back at once.
mode_t read_umask_at_load() {
    const mode_t started_with = ::umask(kAlwaysTakenAway);
    ::umask(started_with);
    return started_with | kAlwaysTakenAway;
}

std::atomic<mode_t> kept_umask{read_umask_at_load()};

}  // namespace

mode_t launcher_umask() { return kept_umask.load(std::memory_order_relaxed); }

void adopt_launcher_umask() {
    const mode_t mask = ::umask(kAlwaysTakenAway) | kAlwaysTakenAway;
    ::umask(mask);
    kept_umask.store(mask, std::memory_order_relaxed);
}

}  // namespace vorn
