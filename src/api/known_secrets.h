#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Every token and key of the user's that this run has held (the service's session, the Minecraft
// and Microsoft tokens, a game's token and hand-off code), for taking out of what the launcher
// shows, copies or leaves for the user to share. Filled where they are loaded; thread-safe.
class KnownSecrets {
public:
    // The newest secrets kept: a run that goes on for weeks refreshes its tokens many times, and the
    // oldest of them have long expired.
    static constexpr std::size_t kMaxKept = 64;

    // Remembers `secret` (not an empty one) as the newest.
    void add(std::string_view secret);
    std::vector<std::string> list() const;

private:
    mutable std::mutex lock_;
    std::deque<std::string> secrets_;
};

}  // namespace vorn
