/*
 * Wraps the tray icon's state in a record and emits it.
 */
#include "app/tray_state.h"

namespace vorn {

void emit_tray_changed(EventEmitter& events, bool shown) { events.emit(kTrayChangedEvent, write_json(TrayState{shown})); }

}  // namespace vorn
