#pragma once

#include <atomic>
#include <memory>

#include "api/api_client.h"
#include "app/data_paths.h"
#include "app/env_config.h"
#include "app/process_flags.h"
#include "app/settings.h"
#include "fsutil/path_locks.h"
#include "launch/mock_game_clock.h"
#include "launch/running_games.h"
#include "microsoft/account_store.h"
#include "microsoft/pending_sign_in.h"
#include "platform/autostart.h"
#include "presence/presence_handle.h"
#include "runtime/async_mutex.h"

namespace vorn {

class Shell;
class Opener;
class Notifier;

// The folders the profile and game-folder operations use, with the mode they are in.
struct ProfileStore {
    DataPaths paths;
    std::atomic<bool> mock{false};
    // One lock per profile file, held from the read to the save of each change of that profile.
    mutable PathLocks changes;
};

// The one shared state, created once at start and handed to every command. Data, no behaviour:
// each member guards itself. Long-lived tasks started from an immediate command keep it alive
// through shared_from_this.
struct AppState : std::enable_shared_from_this<AppState> {
    EnvConfig env;
    DataPaths paths;
    std::optional<UnusableDataDir> unusable_data_dir;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<SettingsStore> settings;
    ProfileStore profiles;
    std::unique_ptr<AccountStore> accounts;
    PendingSignIn pending_sign_in;
    RunningGames games;
    MockGameClock mock_game_clock;
    // One per mods folder: two commands never interleave a read-modify-write of one mod index.
    PathLocks mod_index_locks;
    PresenceHandle presence;
    AsyncMutex install_lock;
    std::atomic<bool> install_cancel_requested{false};
    // Set once a release manifest dated too far ahead of the clock has been logged: a clock that
    // is wrong stays wrong for the run, so one line says it.
    std::atomic<bool> manifest_ahead_of_clock_logged{false};
    // True while a self-update installs; one that succeeds ends in a restart and never clears it.
    std::atomic<bool> update_installing{false};
    // True while the data folder moves (the process-wide flag, reachable from the state). A move
    // that succeeds ends in a restart and never clears it.
    std::atomic<bool>& data_move_running = process_flags().data_dir_moving;

    // The desktop side: window, tray, events, the login entry and the system's opener. All
    // outlive the state.
    Shell* shell = nullptr;
    Autostart* autostart = nullptr;
    Opener* opener = nullptr;
    Notifier* notifier = nullptr;  // none: friend notifications are not shown
    // Where task commands and long-lived tasks run.
    boost::asio::any_io_executor executor;
};

}  // namespace vorn
