#include "runtime/blocking.h"

#include <algorithm>
#include <thread>

namespace vorn {

namespace {

// Hashing and unpacking run side by side with a copy even on a single-core machine.
constexpr std::size_t kMinBlockingThreads = 2;

}  // namespace

std::size_t BlockingPool::default_thread_count() {
    return std::max<std::size_t>(kMinBlockingThreads, std::thread::hardware_concurrency());
}

BlockingPool::BlockingPool() : BlockingPool(default_thread_count()) {}

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

}  // namespace vorn
