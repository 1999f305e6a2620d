/*
 * Shows desktop notifications through libnotify and runs the caller's callback when one is
 * activated. show() connects to the service if needed, prepares the body for the server, attaches
 * the actions and sends the notification; clicks and closings come back later as GLib callbacks.
 * The notification object has to outlive show(), so its reference is released by the closed
 * signal, or by show() itself when sending fails.
 */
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
    // Shared by the default action and the button, so using both still runs the callback once.
    std::once_flag once;
    std::function<void()> run;
};

void on_action(NotifyNotification*, char*, gpointer data) {
    auto* activation = static_cast<std::shared_ptr<Activation>*>(data);
    std::call_once((*activation)->once, [&] {
        if ((*activation)->run) (*activation)->run();
    });
}

// Each action owns a separate heap-allocated shared_ptr; freeing one leaves the Activation alive
// for the other.
void free_activation(gpointer data) { delete static_cast<std::shared_ptr<Activation>*>(data); }

// A server that reads markup in bodies would otherwise take a friend's name or server address as
// markup; the texts are shown as they are.
bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap != nullptr; cap = cap->next) {
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    }
    // The caller owns both the list and its strings, so both are freed here.
    g_list_free_full(caps, g_free);
    return markup;
}

std::string shown_body(const std::string& body) {
    if (!server_reads_markup()) return body;
    // Escaping turns an ampersand or angle bracket into an entity, which a markup server draws as
    // the original character.
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// The notification object is dropped once the server says it was closed.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (notify_is_initted()) notify_uninit();
}

Result<void> LibnotifyNotifier::show(const DesktopNotification& notification, std::function<void()> on_activate) {
    // Initialised on demand, so a failed attempt is retried by the next call.
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return fail(AppError::internal("the notification service could not be reached"));
    const std::string body = shown_body(notification.body);
    NotifyNotification* shown = notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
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
        // The message is copied before g_error_free releases the memory it lives in.
        std::string text = error != nullptr ? error->message : "unknown failure";
        if (error != nullptr) g_error_free(error);
        g_object_unref(shown);
        return fail(AppError::internal(std::move(text)));
    }
    return {};
}

}  // namespace vorn
