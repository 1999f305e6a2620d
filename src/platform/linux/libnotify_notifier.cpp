#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace vorn {

namespace {

constexpr const char* kDefaultActionKey = "default";
constexpr const char* kDefaultActionLabel = "Open";

// The activation of one notification; runs at most once, whichever way it is activated.
struct Activation {
    std::once_flag once;
    std::function<void()> run;
};

void on_action(NotifyNotification*, char*, gpointer data) {
    auto* activation = static_cast<std::shared_ptr<Activation>*>(data);
    std::call_once((*activation)->once, [&] {
        if ((*activation)->run) (*activation)->run();
    });
}

void free_activation(gpointer data) { delete static_cast<std::shared_ptr<Activation>*>(data); }

// The notification object is dropped once the server says it was closed.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (notify_is_initted()) notify_uninit();
}

Result<void> LibnotifyNotifier::show(const DesktopNotification& notification, std::function<void()> on_activate) {
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return fail(AppError::internal("the notification service could not be reached"));
    NotifyNotification* shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
    if (shown == nullptr) return fail(AppError::internal("the notification could not be made"));

    auto activation = std::make_shared<Activation>();
    activation->run = std::move(on_activate);
    notify_notification_add_action(shown, kDefaultActionKey, kDefaultActionLabel, on_action,
                                   new std::shared_ptr<Activation>(activation), free_activation);
    if (notification.button) {
        notify_notification_add_action(shown, kNotificationButtonKey, notification.button->c_str(), on_action,
                                       new std::shared_ptr<Activation>(activation), free_activation);
    }
    g_signal_connect(shown, "closed", G_CALLBACK(on_closed), nullptr);

    GError* error = nullptr;
    if (!notify_notification_show(shown, &error)) {
        std::string text = error != nullptr ? error->message : "unknown failure";
        if (error != nullptr) g_error_free(error);
        g_object_unref(shown);
        return fail(AppError::internal(std::move(text)));
    }
    return {};
}

}  // namespace vorn
