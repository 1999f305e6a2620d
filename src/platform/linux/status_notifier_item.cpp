/*
 * Shows a tray icon by exporting a StatusNotifierItem object and a two-entry menu on the given bus
 * connection. create exports both and then asks for a bus name; once that is acquired, the code
 * watches for the tray watcher and registers with it each time it appears. Replies and signals
 * update shown_ and host_, and report_shown passes a change on to the owner's handler. The
 * callbacks receive a plain pointer to the item, so the destructor has to cancel or withdraw
 * everything that could still call them.
 */
#include "platform/linux/status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_config.h"

namespace vorn {

namespace {

// A watcher that is given only a bus name looks for the item under this path, so it is not free to
// choose.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Used both for the menu server and for the Menu property; the two must agree, or a host would
// look for the menu in the wrong place.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
constexpr const char* kCategory = "ApplicationStatus";
constexpr const char* kStatus = "Active";
constexpr const char* kOpenLabel = "Open Vorn";
constexpr const char* kQuitLabel = "Quit Vorn";
constexpr std::array<int, 2> kPixmapSizes = {32, 64};
constexpr int kArgbBytes = 4;

// The types declared here and the values built in get_property must match, so a new property needs
// a line in both places.
constexpr const char* kItemIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
)XML";

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

// Returns a floating reference, which the caller must sink or hand to a call that consumes it.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Returns a reference the caller owns. Without an icon the array is empty, and a size that cannot
// be scaled is left out, so the result has the declared type in each case.
GVariant* icon_pixmaps(GdkPixbuf* icon) {
    if (!icon) return g_variant_ref_sink(empty_pixmaps());
    GVariantBuilder pictures;
    g_variant_builder_init(&pictures, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kPixmapSizes) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER);
        if (!scaled) continue;
        // The row stride is taken from the scaled picture, as its rows may be padded. The bytes
        // are a copy, so the picture can be released right after.
        auto bytes = argb32_network_order(gdk_pixbuf_read_pixels(scaled), size, size, gdk_pixbuf_get_rowstride(scaled),
                                          gdk_pixbuf_get_has_alpha(scaled));
        g_object_unref(scaled);
        // The variant copies the bytes too, so it outlives the vector. At size 32 it holds 32 * 32
        // * 4 = 4096 bytes, at 64 it holds 16384.
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&pictures, "(ii@ay)", size, size, data);
    }
    return g_variant_ref_sink(g_variant_builder_end(&pictures));
}

GDBusNodeInfo* item_node_info() {
    // Parsed once; the description is constant and lives as long as the process.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr);
    return info;
}

}  // namespace

struct StatusNotifierItem::Callbacks {
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        // Only the left click does something; the menu comes from the Menu property, and the
        // icon has no use for a middle click or the wheel.
        if (g_strcmp0(method, "Activate") == 0 && self.handlers_.activate) self.handlers_.activate();
        // Each call is answered, also the ones that do nothing here, or the caller would wait
        // until its timeout. The null stands for an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        const std::string id(kAppIdentifier);
        const std::string title(kProductName);
        if (g_strcmp0(property, "Category") == 0) return g_variant_new_string(kCategory);
        if (g_strcmp0(property, "Id") == 0) return g_variant_new_string(id.c_str());
        if (g_strcmp0(property, "Title") == 0) return g_variant_new_string(title.c_str());
        if (g_strcmp0(property, "Status") == 0) return g_variant_new_string(kStatus);
        if (g_strcmp0(property, "IconName") == 0) return g_variant_new_string(id.c_str());
        // GDBus drops one reference of a returned value that is not floating. The extra one is for
        // that; without it the first read would use up the item's own reference and later reads
        // would touch freed memory.
        if (g_strcmp0(property, "IconPixmap") == 0) return g_variant_ref(self.icon_pixmaps_);
        if (g_strcmp0(property, "ToolTip") == 0) {
            // The "@" takes the empty array as a ready-made value and consumes its floating
            // reference.
            return g_variant_new("(s@a(iiay)ss)", id.c_str(), empty_pixmaps(), title.c_str(), "");
        }
        if (g_strcmp0(property, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
        if (g_strcmp0(property, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    static void registered(GObject* bus, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
        // Cancelled only when the item goes, and `data` with it.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // watcher_appeared has already counted the icon as shown, so a refusal must take that
            // back and tell the owner.
            auto& self = *static_cast<StatusNotifierItem*>(data);
            self.shown_ = false;
            self.report_shown();
            log_line(fmt::format("the tray host refused the tray icon: {}", error->message));
        }
        g_error_free(error);
    }

    // Taken as shown from the call on, so that a close request while the watcher has yet to answer
    // hides the window rather than quitting.
    static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        self.shown_ = true;
        // What was known about hosts belonged to an earlier watcher. A host is assumed until the
        // answer to ask_for_host says otherwise.
        self.host_ = true;
        self.report_shown();
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self.bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               self.cancellable_, registered, &self);
        ask_for_host(self);
    }

    // GLib also calls this when nobody owns the watcher's name as the watch begins; report_shown
    // then stays quiet if nothing has changed. host_ can keep its old value, since
    // watcher_appeared sets it anew.
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        self.shown_ = false;
        self.report_shown();
    }

    // A watcher takes items while no panel shows them; only a registered host puts the icon on
    // screen. A watcher that cannot say is taken at its word that the icon shows.
    static void ask_for_host(StatusNotifierItem& self) {
        // The reply type "(v)" makes GLib turn a reply of another shape into an error, so
        // host_answered can unpack it without a check.
        g_dbus_connection_call(self.bus_, kWatcherName, kWatcherPath, kPropertiesInterface, "Get",
                               g_variant_new("(ss)", kWatcherInterface, kHostRegisteredProperty),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self.cancellable_, host_answered,
                               &self);
    }

    static void host_answered(GObject* bus, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!reply) {
            // Cancelled only when the item goes, and `data` with it.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                log_line(fmt::format("the tray watcher did not say whether a tray host is there: {}", error->message));
            }
            g_error_free(error);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The variant can hold a value of some other type; host_ then keeps what it had.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            auto& self = *static_cast<StatusNotifierItem*>(data);
            self.host_ = g_variant_get_boolean(value);
            self.report_shown();
        }
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // A host that leaves may leave others behind, so its leaving is a reason to ask again.
    static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant*, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
            self.host_ = true;
            self.report_shown();
        } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
            ask_for_host(self);
        }
    }

    static void name_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
        auto& self = *static_cast<StatusNotifierItem*>(data);
        // The name can be lost and acquired again, which calls this a second time. The watch from
        // the first time still runs, and a second one would register the icon twice.
        if (self.watcher_watch_id_ != 0) return;
        // The null in place of a signal name subscribes to all signals of the watcher's interface;
        // watcher_signal picks the two it needs.
        self.host_signal_id_ = g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherInterface, nullptr,
                                                                  kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  watcher_signal, &self, nullptr);
        // A tray host may come up after us (a panel restarting); register each time a watcher appears.
        self.watcher_watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                                watcher_appeared, watcher_vanished, &self, nullptr);
    }

    // Also called when the name could not be had in the first place. The watcher is then never
    // watched, so nothing gets registered.
    static void name_lost(GDBusConnection*, const gchar* name, gpointer) {
        log_line(fmt::format("the tray icon's bus name {} is not ours; no tray icon", name));
    }

    // `data` points at a handler inside the item's handlers_, not at the item. An empty
    // std::function would throw when called, hence the test.
    static void menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
        auto& handler = *static_cast<std::function<void()>*>(data);
        if (handler) handler();
    }
};

// Process 4242 asks for "org.kde.StatusNotifierItem-4242-1". The trailing 1 is fixed, as is the
// object path, so a process can have one such item per connection.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, TrayHandlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      handlers_(std::move(handlers)),
      bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-1", getpid())),
      cancellable_(g_cancellable_new()) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, TrayHandlers handlers,
                                                                       GdkPixbuf* icon) {
    // On the heap from the start, because the address is handed out as callback data below and
    // must not change.
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(handlers)));
    // Filled in before the object is exported, since IconPixmap may be read from then on.
    item->icon_pixmaps_ = icon_pixmaps(icon);

    static const GDBusInterfaceVTable vtable = {Callbacks::method_call, Callbacks::get_property, nullptr, {}};
    GError* error = nullptr;
    item->object_id_ = g_dbus_connection_register_object(bus, kItemPath,
                                                         g_dbus_node_info_lookup_interface(item_node_info(), kItemInterface),
                                                         &vtable, item.get(), nullptr, &error);
    // Returning here destroys the half-built item; the destructor copes because it skips ids that
    // are 0 and pointers that are null.
    if (item->object_id_ == 0) {
        auto message = fmt::format("The tray icon could not be made: {}", error->message);
        g_error_free(error);
        return fail(AppError::internal(message));
    }

    item->menu_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    // The entries point at the handlers stored in the item, so these must stay in place for as
    // long as the menu exists.
    const std::array<std::pair<const char*, std::function<void()>*>, 2> entries = {{
        {kOpenLabel, &item->handlers_.open},
        {kQuitLabel, &item->handlers_.quit},
    }};
    for (const auto& [label, handler] : entries) {
        DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, label);
        g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(Callbacks::menu_item_activated),
                         handler);
        // The parent keeps its own reference to the entry, so the one from its creation is given
        // up; the same goes for the root below.
        dbusmenu_menuitem_child_append(root, entry);
        g_object_unref(entry);
    }
    dbusmenu_server_set_root(item->menu_, root);
    g_object_unref(root);

    // Comes last: acquiring the name leads to registration, after which a host may read the
    // properties and the menu at once.
    item->name_owner_id_ = g_bus_own_name_on_connection(bus, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                        Callbacks::name_acquired, Callbacks::name_lost, item.get(),
                                                        nullptr);
    return item;
}

// Tells the owner about changes only. Shown, shown, refused gives two calls of the handler, one
// with true and one with false.
void StatusNotifierItem::report_shown() {
    if (shown() == reported_shown_) return;
    // Stored before the handler runs, so a report made from within the handler compares with the
    // new value.
    reported_shown_ = shown();
    if (handlers_.shown_changed) handlers_.shown_changed(reported_shown_);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Goes first, so that replies still on their way end as cancelled; registered and
    // host_answered then leave the dead item alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (watcher_watch_id_ != 0) g_bus_unwatch_name(watcher_watch_id_);
    if (host_signal_id_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signal_id_);
    if (name_owner_id_ != 0) g_bus_unown_name(name_owner_id_);
    if (menu_) g_object_unref(menu_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    if (icon_pixmaps_) g_variant_unref(icon_pixmaps_);
    // Released last, since the unsubscribe and unregister calls above still need the connection.
    g_object_unref(bus_);
}

// Turns rows of RGB or RGBA bytes into tightly packed alpha, red, green, blue. Width and height
// must not be negative, as the reserve would turn them into a huge size, and the buffer must reach
// to the last pixel of the last row.
std::vector<std::uint8_t> argb32_network_order(const std::uint8_t* pixels, int width, int height, int rowstride,
                                               bool has_alpha) {
    const int channels = has_alpha ? 4 : 3;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kArgbBytes);
    for (int y = 0; y < height; ++y) {
        // Rows start `rowstride` bytes apart, which can be more than the pixels fill: 33 RGB
        // pixels take 99 bytes in a row of 100. The wide type keeps the product from overflowing
        // an int.
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            // The RGBA pixel 10, 20, 30, 40 comes out as 40, 10, 20, 30. Without an alpha channel
            // 255 goes in front, which makes the pixel opaque.
            out.push_back(has_alpha ? p[3] : 0xFF);
            out.push_back(p[0]);
            out.push_back(p[1]);
            out.push_back(p[2]);
        }
    }
    return out;
}

}  // namespace vorn
