#pragma once

#include <functional>
#include <string>

#include "platform/notifier.h"

namespace vorn {

// The test host shows no notifications: each becomes a record line
// {"host": "notify", "title", "body", "button"}. Nothing activates them.
class RecordingNotifier final : public Notifier {
public:
    explicit RecordingNotifier(std::function<void(const std::string&)> record) : record_(std::move(record)) {}

    Result<void> show(const DesktopNotification& notification, std::function<void()> on_activate) override;

private:
    std::function<void(const std::string&)> record_;
};

}  // namespace vorn
