#pragma once

#include <string_view>

#include "app/events.h"
#include "json/json_record.h"

namespace vorn {

// Sent whenever a tray host starts or stops showing the tray icon: what closing the window does
// depends on it, and the page words its settings by it.
inline constexpr std::string_view kTrayChangedEvent = "tray://changed";

// The payload of "tray://changed"; `app_info` tells the state at the page's start.
struct TrayState {
    bool shown = false;
};

template <>
struct JsonRecord<TrayState> {
    static constexpr std::string_view name = "TrayState";
    static constexpr auto fields = std::make_tuple(required("shown", &TrayState::shown));
};

void emit_tray_changed(EventEmitter& events, bool shown);

}  // namespace vorn
