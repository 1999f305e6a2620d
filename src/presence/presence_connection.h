#pragma once

// The one live connection of a signed-in session to the service's presence socket, and the two
// page events it feeds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "app/events.h"
#include "presence/presence_clock.h"
#include "presence/presence_outbox.h"
#include "presence/presence_protocol.h"
#include "runtime/cancel_signal.h"

namespace vorn {

inline constexpr std::string_view kFriendsConnectionEvent = "friends://connection";

inline constexpr std::chrono::seconds kPresenceFirstDelay{1};
inline constexpr std::chrono::seconds kPresenceMaxDelay{60};
inline constexpr std::uint64_t kPresenceDelayGrowth = 2;
// The jitter of a wait is up to min(delay, this many seconds) times kJitterPerSecond.
inline constexpr std::uint64_t kPresenceJitterSecondsCap = 5;
inline constexpr std::chrono::milliseconds kPresenceJitterPerSecond{250};
inline constexpr std::chrono::seconds kPresenceIdlePing{30};
// A peer that takes TCP and never answers would otherwise hold the connection in "connecting"
// for ever; past this the attempt fails and goes to the wait like any other failure.
inline constexpr std::chrono::seconds kPresenceConnectLimit{30};
// After the service's Close frame the client answers it and waits for the service to end TCP; a
// service that keeps TCP open is left after this long all the same.
inline constexpr std::chrono::seconds kPresenceCloseLimit{5};
// An open connection on which nothing arrives for this long is left: the service answers the idle
// ping well within it, so the service or the path to it is gone.
inline constexpr std::chrono::seconds kPresenceIdleReadLimit{75};
// The largest message read from the socket; a bigger one leaves the connection.
inline constexpr std::size_t kPresenceMaxMessageBytes = 1024 * 1024;
inline constexpr std::uint16_t kCloseCodeSessionCheck = 4401;
inline constexpr unsigned kUpgradeStatusSessionCheck = 401;

struct FriendsConnection {
    std::string state;  // "connecting", "online" or "offline"
    std::optional<std::uint64_t> retry_in_secs;
};

template <>
struct JsonRecord<FriendsConnection> {
    static constexpr std::string_view name = "FriendsConnection";
    static constexpr auto fields = std::make_tuple(required("state", &FriendsConnection::state),
                                                   optional("retry_in_secs", &FriendsConnection::retry_in_secs));
};

// What the presence tasks need of the application: the page, the desktop notification of a
// request or invite, time and chance, and (test builds) an extra authority to trust.
struct PresenceContext {
    EventEmitter* events = nullptr;
    // Called for every readable event but a revoked session, before its page payloads; decides
    // by itself whether anything shows. May be empty.
    std::function<void(const WsEvent&)> show_toast;
    std::shared_ptr<PresenceClock> clock = steady_presence_clock();
    UniformSource uniform = system_uniform_source();
    std::chrono::milliseconds connect_limit = kPresenceConnectLimit;
    std::chrono::milliseconds close_limit = kPresenceCloseLimit;
    std::chrono::milliseconds idle_read_limit = kPresenceIdleReadLimit;
    std::string test_ca_file;
    // The task's abort, fired by stop_presence. From then on nothing of the task reaches the page
    // or the desktop, not even a step that was under way when the abort came. None: never aborted.
    std::shared_ptr<const CancelSignal> abort;
};

// The most recent presence message, shared between the handle and the running task.
struct LastPresence {
    std::mutex lock;
    std::optional<std::string> message;
};

void emit_friends_connection(const PresenceContext& app, const FriendsConnection& connection);
void emit_friends_event(const PresenceContext& app, const Json& payload);

// The incoming-event steps for a value built in memory (mock presence): unreadable values are
// dropped; a revoked session has no rule of its own here and so produces nothing.
void handle_ws_event(const PresenceContext& app, const Json& value);

// Runs until the session is gone, the outgoing channel closes or the task is cancelled.
boost::asio::awaitable<void> presence_connection_loop(PresenceContext app, std::string ws_url, ApiClient& api,
                                                      PresenceReceiver outgoing,
                                                      std::shared_ptr<LastPresence> last_presence);

// The jitter drawn for a wait of `delay` seconds: 0 to min(delay, 5) x 250 ms.
std::chrono::milliseconds presence_jitter(std::uint64_t delay_secs, const UniformSource& uniform);

}  // namespace vorn
