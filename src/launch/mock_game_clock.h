#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace vorn {

// The pace of the mock game session. Tests of the test host run it faster; the launcher itself
// always plays it in real time.
struct MockGameClock {
    std::atomic<std::uint32_t> speedup{1};

    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) const;
};

}  // namespace vorn
