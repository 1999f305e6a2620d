/*
 * Runs a small StatusNotifierWatcher on the session bus from a dedicated thread and, separately,
 * reads a tray item's menu as an ordinary D-Bus client. The constructor starts serve(), which
 * registers the object, asks for the name and then runs a GLib loop until the destructor quits it.
 * GDBus calls the Callbacks functions on that thread; they record items and name ownership under
 * lock_ and notify changed_, on which the wait functions block in the test's thread.
 * tray_menu_items() shares none of this state and blocks its caller on two synchronous calls.
 */
#include "test_status_notifier_watcher.h"

#include <gio/gio.h>

namespace vorn::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the callbacks see them, so unknown
// members and wrong argument types never reach method_call or get_property.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
)XML";

}  // namespace

struct TestStatusNotifierWatcher::Callbacks {
    static void method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<TestStatusNotifierWatcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // "&s" borrows the string from parameters, so there is nothing to free; the Item built
            // below keeps its own copy.
            g_variant_get(parameters, "(&s)", &service);
            {
                std::lock_guard lock(self.lock_);
                self.items_.push_back({service, sender ? sender : ""});
            }
            self.changed_.notify_all();
            g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherInterface, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", service), nullptr);
        }
        // Both methods end in this one empty reply. A RegisterStatusNotifierHost call does nothing
        // else: host_registered_ changes only through set_host_registered().
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError**, gpointer data) {
        auto& self = *static_cast<TestStatusNotifierWatcher*>(data);
        std::lock_guard lock(self.lock_);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(self.host_registered_);
        }
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // With the other two names handled above, the only declared property left is
        // RegisteredStatusNotifierItems. No items gives an empty array, still typed "as".
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& item : self.items_) g_variant_builder_add(&items, "s", item.service.c_str());
        return g_variant_builder_end(&items);
    }

    // Runs once the bus has granted the name. Nothing sets owned_ back to false, so it records
    // that the name was obtained at some point.
    static void acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<TestStatusNotifierWatcher*>(data);
        {
            std::lock_guard lock(self.lock_);
            self.owned_ = true;
        }
        self.changed_.notify_all();
    }
};

// thread_ is the last member declared, so the lock, the condition variable and the flags all exist
// before serve() can touch them. Keep it last.
TestStatusNotifierWatcher::TestStatusNotifierWatcher(bool host_registered)
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      host_registered_(host_registered),
      thread_([this] { serve(); }) {}

TestStatusNotifierWatcher::~TestStatusNotifierWatcher() {
    // Through the loop's own context, so that a loop that has not started yet still ends.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    // serve() uses the loop and the context until its last line, so both may be released only
    // after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void TestStatusNotifierWatcher::serve() {
    // GDBus delivers callbacks to the context that is the thread default at registration, so this
    // push has to come before the object and the name are set up.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    {
        std::lock_guard lock(lock_);
        bus_ = bus;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {Callbacks::method_call, Callbacks::get_property, nullptr, {}};
    unsigned object = 0;
    unsigned name = 0;
    if (bus && info) {
        // The object goes up before the name is requested, so a client that reacts to the name
        // appearing already finds something to talk to.
        object = g_dbus_connection_register_object(bus, kWatcherPath, info->interfaces[0], &vtable, this, nullptr,
                                                   nullptr);
        name = g_bus_own_name_on_connection(bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, Callbacks::acquired,
                                            nullptr, this, nullptr);
    }
    // The loop runs even when the bus or the XML failed. In that case owned_ stays false,
    // wait_until_owned() times out, and the destructor still has a loop to quit.
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (info) g_dbus_node_info_unref(info);
    {
        // Cleared under the lock before the reference is dropped, so set_host_registered() sees
        // either a live connection or null.
        std::lock_guard lock(lock_);
        bus_ = nullptr;
    }
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
}

bool TestStatusNotifierWatcher::wait_until_owned(std::chrono::milliseconds patience) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, patience, [this] { return owned_; });
}

std::optional<TestStatusNotifierWatcher::Item> TestStatusNotifierWatcher::wait_for_item(
    std::chrono::milliseconds patience) {
    std::unique_lock lock(lock_);
    if (!changed_.wait_for(lock, patience, [this] { return !items_.empty(); })) return std::nullopt;
    // Returns a copy and leaves the item in the list, so a later call gives the same first item at
    // once.
    return items_.front();
}

// The flag is stored even without a connection, for later property reads. The lock is held through
// the emit so that serve() cannot release bus_ meanwhile.
void TestStatusNotifierWatcher::set_host_registered(bool registered) {
    std::lock_guard lock(lock_);
    host_registered_ = registered;
    if (bus_ == nullptr) return;
    g_dbus_connection_emit_signal(bus_, nullptr, kWatcherPath, kWatcherInterface,
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
}

// Works in two steps: the item's Menu property gives the object path of its menu, then GetLayout
// on that path gives the entries. A failure of either call leaves layout_reply null and the result
// empty.
std::vector<std::pair<int, std::string>> tray_menu_items(const std::string& item_service) {
    std::vector<std::pair<int, std::string>> items;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return items;
    GVariant* menu = g_dbus_connection_call_sync(
        bus, item_service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    GVariant* layout_reply = nullptr;
    if (menu) {
        GVariant* path = nullptr;
        g_variant_get(menu, "(v)", &path);
        const char* labels[] = {"label", nullptr};
        layout_reply = g_dbus_connection_call_sync(bus, item_service.c_str(), g_variant_get_string(path, nullptr),
                                                   "com.canonical.dbusmenu", "GetLayout",
                                                   g_variant_new("(ii^as)", 0, -1, labels), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_variant_unref(path);
        g_variant_unref(menu);
    }
    g_object_unref(bus);
    if (!layout_reply) return items;
    guint revision = 0;
    GVariant* layout = nullptr;
    // "@" hands over the layout as one value without unpacking it. Its child 2 is the "av" array,
    // whose entries each sit in a variant that has to be opened first.
    g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* properties = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        g_variant_lookup(properties, "label", "&s", &label);
        // An entry without a label keeps its place with an empty string: children 1 "Open" and 2
        // without a label give {1, "Open"}, {2, ""}. The label is borrowed from properties, so it
        // is copied here before the unref.
        items.emplace_back(id, label ? label : "");
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(layout_reply);
    return items;
}

}  // namespace vorn::testing
