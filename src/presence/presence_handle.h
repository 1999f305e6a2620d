#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace vorn {

// The presence connection's place in the application state. The connection itself and the last
// presence message arrive with the presence subsystem; settings already write the share flag.
struct PresenceHandle {
    std::mutex connection_lock;
    std::shared_ptr<std::atomic<bool>> share_server = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vorn
