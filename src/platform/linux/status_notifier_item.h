#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_error.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GVariant GVariant;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _GCancellable GCancellable;

namespace vorn {

struct TrayHandlers {
    std::function<void()> activate;  // left click on the icon
    std::function<void()> open;      // "Open Vorn"
    std::function<void()> quit;      // "Quit Vorn"
    // `shown()` changed; called on the main thread with its new value.
    std::function<void(bool shown)> shown_changed;
};

// The tray icon: a StatusNotifierItem on our own bus name with its menu served by libdbusmenu.
// It registers with the desktop's StatusNotifierWatcher whenever one is on the bus, now or later;
// without one, or while the watcher has no host to draw it, the launcher simply has no tray icon.
class StatusNotifierItem {
public:
    // Fails only when the item's objects cannot be exported on `bus`. `icon` may be null.
    static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, TrayHandlers handlers,
                                                              GdkPixbuf* icon);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    const std::string& bus_name() const { return bus_name_; }

    // Whether a tray host shows the item: from its registration with the desktop's watcher until
    // the watcher refuses it or leaves the bus, and while the watcher has a host registered.
    // Read on the main thread.
    bool shown() const { return shown_ && host_; }

    // Public for the D-Bus trampolines only.
    struct Callbacks;

private:
    StatusNotifierItem(GDBusConnection* bus, TrayHandlers handlers);
    friend struct Callbacks;

    // Tells `shown_changed` when `shown()` differs from what it last told.
    void report_shown();

    GDBusConnection* bus_ = nullptr;
    TrayHandlers handlers_;
    std::string bus_name_;
    GVariant* icon_pixmaps_ = nullptr;
    unsigned object_id_ = 0;
    unsigned name_owner_id_ = 0;
    unsigned watcher_watch_id_ = 0;
    unsigned host_signal_id_ = 0;
    DbusmenuServer* menu_ = nullptr;
    // Ends the registration call still under way when the item goes.
    GCancellable* cancellable_ = nullptr;
    bool shown_ = false;
    // What the watcher last said of its hosts; until it answers, that it has one.
    bool host_ = true;
    bool reported_shown_ = false;
};

// One picture of the item's IconPixmap: ARGB32 pixels in network byte order, from rows of RGB or
// RGBA bytes as GdkPixbuf holds them.
std::vector<std::uint8_t> argb32_network_order(const std::uint8_t* pixels, int width, int height, int rowstride,
                                               bool has_alpha);

}  // namespace vorn
