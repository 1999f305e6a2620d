#pragma once

// Time and chance as the presence tasks see them, so that tests can run the back-off, the idle
// ping and the made-up events of mock mode without waiting minutes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace vorn {

class PresenceClock {
public:
    virtual ~PresenceClock() = default;
    // Waits `duration`; ends early, without an error, when the awaiting coroutine is cancelled.
    virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The runtime's steady timers.
std::shared_ptr<PresenceClock> steady_presence_clock();

// A uniform whole number from 0 to `max`, both ends included.
using UniformSource = std::function<std::uint64_t(std::uint64_t max)>;

UniformSource system_uniform_source();

}  // namespace vorn
