#pragma once

#include "app/dispatcher.h"

namespace vorn {

// The session (restore, sign-in, sign-out), registration and the e-mail steps, two-factor
// authentication and the signed-in sessions of the user's Vorn account.
void register_auth_commands(Dispatcher& dispatcher);

}  // namespace vorn
