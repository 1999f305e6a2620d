/*
 * Writes a notification out as one line of JSON and drops the activation callback; a notification
 * without a button gets a null there.
 */
#include "host/recording_notifier.h"

#include "json/json_doc.h"

namespace vorn {

Result<void> RecordingNotifier::show(const DesktopNotification& notification, std::function<void()>) {
    record_(Json{{"host", "notify"},
                 {"title", notification.title},
                 {"body", notification.body},
                 {"button", notification.button ? Json(*notification.button) : Json(nullptr)}}
                .dump());
    return {};
}

}  // namespace vorn
