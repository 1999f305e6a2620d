#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorn {

// The presence connection's place in the application state. The connection itself arrives with
// the presence subsystem; settings already write the share flag.
struct PresenceHandle {
    std::mutex connection_lock;
    // Aborts the running connection's task; empty while none runs.
    std::function<void()> abort_connection;
    std::shared_ptr<std::atomic<bool>> share_server = std::make_shared<std::atomic<bool>>(false);
    // The presence the launcher last asked for ("online", "in_game"), with the server when shared.
    std::mutex status_lock;
    std::string status = "online";
    std::optional<std::string> server;
};

// Records the user's presence; the connection, once it exists, sends the recorded value.
inline void set_presence(PresenceHandle& presence, std::string status, std::optional<std::string> server) {
    std::lock_guard lock(presence.status_lock);
    presence.status = std::move(status);
    presence.server = std::move(server);
}

// Ends the running connection, if any, without telling the page: the caller is about to change
// what the connection would speak for (the mode, the session).
inline void stop_presence(PresenceHandle& presence) {
    std::function<void()> abort;
    {
        std::lock_guard lock(presence.connection_lock);
        abort.swap(presence.abort_connection);
    }
    if (abort) abort();
}

// Starts the presence connection for the session that was just made or restored, replacing any
// running one. Until the connection itself lands this only records that one runs.
inline void start_presence(PresenceHandle& presence) {
    stop_presence(presence);
    std::lock_guard lock(presence.connection_lock);
    presence.abort_connection = [] {};
}

inline bool presence_running(PresenceHandle& presence) {
    std::lock_guard lock(presence.connection_lock);
    return static_cast<bool>(presence.abort_connection);
}

}  // namespace vorn
