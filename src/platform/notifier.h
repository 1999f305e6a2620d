#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app_error.h"

namespace vorn {

// One desktop notification: a title, a body and at most one button.
struct DesktopNotification {
    std::string title;
    std::string body;
    std::optional<std::string> button;  // the label of the one action, whose key is kNotificationButtonKey
};

inline constexpr const char* kNotificationButtonKey = "join";

// Shows desktop notifications. `on_activate` runs, on whatever thread the platform delivers it,
// when the user clicks the notification or its button; both lead to the same action. A failure
// carries the platform's own text.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> show(const DesktopNotification& notification, std::function<void()> on_activate) = 0;
};

}  // namespace vorn
