/*
 * Writes the login entry unless it already reads as wanted; an unreadable state is written too.
 */
#include "app/autostart_switch.h"

namespace vorn {

void apply_autostart(Autostart& autostart, bool wanted) {
    auto current = autostart.is_enabled();
    if (current && *current == wanted) return;
    (void)autostart.set_enabled(wanted);
}

}  // namespace vorn
