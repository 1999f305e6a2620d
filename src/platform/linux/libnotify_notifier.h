#pragma once

#include <string>

#include "platform/notifier.h"

namespace vorn {

// Notifications through libnotify on the session bus. Activations arrive through the default
// GLib main context, which the window shell's main loop runs.
class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(std::string app_name);
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

    Result<void> show(const DesktopNotification& notification, std::function<void()> on_activate) override;

private:
    std::string app_name_;
};

}  // namespace vorn
