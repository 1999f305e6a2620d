#pragma once

#include "app/dispatcher.h"

namespace vorn {

// game_launch, games_running, game_log, game_ends, game_end_seen, game_kill, crash_report_read.
void register_game_commands(Dispatcher& dispatcher);

}  // namespace vorn
