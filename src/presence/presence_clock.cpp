/*
 * Supplies the real time and randomness behind the presence tasks' interfaces.
 */
#include "presence/presence_clock.h"

#include <random>

#include "runtime/timeout.h"

namespace vorn {

namespace {

class SteadyPresenceClock final : public PresenceClock {
public:
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override { co_await sleep_for(duration); }
};

}  // namespace

std::shared_ptr<PresenceClock> steady_presence_clock() { return std::make_shared<SteadyPresenceClock>(); }

UniformSource system_uniform_source() {
    return [](std::uint64_t max) {
        // One engine per thread, seeded at that thread's first call, so concurrent callers share
        // no generator state and need no lock.
        thread_local std::mt19937_64 engine{std::random_device{}()};
        return std::uniform_int_distribution<std::uint64_t>(0, max)(engine);
    };
}

}  // namespace vorn
