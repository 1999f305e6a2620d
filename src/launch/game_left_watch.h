#pragma once

#include <memory>
#include <vector>

#include "launch/games_in_play.h"

namespace vorn {

struct AppState;

// Watches the games an earlier run of the launcher left running as this run's own: each is listed
// among the running games under its profile, Stop ends it, and its end is settled at once as a
// watched end is, so that what it wrote is taken as it ends rather than at some later start.
void watch_games_left(const std::shared_ptr<AppState>& st, std::vector<GameLeftRunning> games);

// Tells the page the ends `settle_games_left` settled whose launcher saw them but was gone before
// the page heard: as that launcher would have told them, its exit code and crash report with them.
void tell_ends_untold(AppState& st, const std::vector<EndUntold>& ends);

}  // namespace vorn
