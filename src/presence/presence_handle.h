#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "presence/presence_connection.h"
#include "presence/presence_outbox.h"
#include "runtime/cancel_signal.h"

namespace vorn {

struct AppState;

// How the rest of the launcher starts and stops the presence task of the signed-in session and
// tells it the user's own status.
struct PresenceHandle {
    // Outlives stops and reconnections: the connection sends it again after every connect.
    std::shared_ptr<LastPresence> last_presence = std::make_shared<LastPresence>();
    // Whether a server given to set_presence goes out; settings write it whenever they are saved.
    std::shared_ptr<std::atomic<bool>> share_server = std::make_shared<std::atomic<bool>>(false);

    struct Connection {
        std::unique_ptr<PresenceSender> sender;
        std::shared_ptr<CancelSignal> abort;
    };
    std::mutex connection_lock;
    std::optional<Connection> connection;  // none while no presence task runs

    // What the tasks are handed: set once by the setup step.
    PresenceContext context;
};

inline constexpr std::string_view kPresenceOnline = "online";
inline constexpr std::string_view kPresenceAway = "away";
inline constexpr std::string_view kPresenceInGame = "in_game";

// Starts a new presence task for the current session (the mock one in mock mode), replacing any
// running one, and announces the user's status. Never fails.
void start_presence(AppState& st);

// Ends the running presence task, if any, without telling the page: whatever the task was doing,
// nothing of it reaches the page or the desktop afterwards.
void stop_presence(PresenceHandle& presence);

// Builds the presence message, keeps it as the last one and queues it to the running task.
void set_presence(PresenceHandle& presence, std::string_view status, std::optional<std::string> server);

bool presence_running(PresenceHandle& presence);

// The page may set only these two; the others follow from games and the connection.
bool page_presence_status(std::string_view status);

}  // namespace vorn
