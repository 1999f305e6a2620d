#pragma once

#include <optional>

namespace vorn {

// The desktop's "start when the user logs in" facility for this launcher. The entry always starts
// the launcher with "--minimized".
class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the entry is enabled; none when that cannot be told.
    virtual std::optional<bool> is_enabled() = 0;
    // Enables or disables the entry; false when that failed.
    virtual bool set_enabled(bool enabled) = 0;
};

}  // namespace vorn
