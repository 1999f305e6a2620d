#pragma once

#include "platform/autostart.h"

namespace vorn {

// Brings the login entry to the wanted state. Failures are not reported: a launcher that cannot
// register itself still runs, and the setting stays as the user chose it.
void apply_autostart(Autostart& autostart, bool wanted);

}  // namespace vorn
