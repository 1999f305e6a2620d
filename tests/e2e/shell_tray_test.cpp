// The tray for real: the stand-in core registers its status item with a watcher on the test's
// session bus, and the tests click it and its menu over D-Bus the way a panel would.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app_config.h"
#include "demo_rig.h"
#include "test_status_notifier_watcher.h"
#include "x_window_probe.h"

namespace vorn {
namespace {

using namespace testing;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Blocks until the answer comes. A failed call is recorded as a test failure without stopping the
// test and gives null, so callers check before they read. A reply belongs to the caller, who has
// to unref it; floating `parameters` are consumed by the call.
GVariant* call_sync(const std::string& bus_name, const char* path, const char* interface, const char* method,
                    GVariant* parameters) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, bus_name.c_str(), path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    // The session connection is shared within the process; this gives back only the reference
    // taken above.
    g_object_unref(bus);
    return reply;
}

GVariant* item_property(const std::string& bus_name, const char* name) {
    GVariant* reply = call_sync(bus_name, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kItemInterface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its answer in a variant inside a tuple. Unpacking "v" gives a reference of its
    // own, so the value outlives the reply, and the caller has to unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string string_property(const std::string& bus_name, const char* name) {
    GVariant* value = item_property(bus_name, name);
    if (!value) return {};
    std::string out;
    // g_variant_get_string takes only string-like types, and Menu is an object path. Other values
    // are printed as text without type annotations, so a boolean false reads "false", which is
    // what the ItemIsMenu check compares with.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        out = g_variant_get_string(value, nullptr);
    } else {
        gchar* printed = g_variant_print(value, FALSE);
        out = printed;
        g_free(printed);
    }
    g_variant_unref(value);
    return out;
}

void click_menu_item(const std::string& bus_name, const std::string& menu_path, int id) {
    // The dbusmenu Event call takes the item's id, the event's name, a data variant and a
    // timestamp; a click needs no data, so a zero stands in.
    GVariant* reply = call_sync(bus_name, menu_path.c_str(), kMenuInterface, "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
}

TEST(ShellTray, RegistersWithTheWatcherAndAnswersClicksAndItsMenu) {
    TestStatusNotifierWatcher watcher;
    // The watcher has to own its name before the demo starts, so that this test covers an item
    // that finds a watcher at once; the last test covers the other order.
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    XWindowProbe screen(kTitle);
    auto demo = start_demo();
    expect_page_ready(*demo);

    auto item = watcher.wait_for_item(kPatience);
    ASSERT_TRUE(item);
    // The name carries the demo's pid, which ties the registered item to this run; the property
    // reads and clicks below go to the same name.
    const std::string bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", demo->pid());
    EXPECT_EQ(item->service, bus_name);

    EXPECT_EQ(string_property(bus_name, "Id"), kAppIdentifier);
    EXPECT_EQ(string_property(bus_name, "Title"), "Vorn Client");
    EXPECT_EQ(string_property(bus_name, "Category"), "ApplicationStatus");
    EXPECT_EQ(string_property(bus_name, "Status"), "Active");
    EXPECT_EQ(string_property(bus_name, "ItemIsMenu"), "false");
    if (GVariant* pixmaps = item_property(bus_name, "IconPixmap")) {
        ASSERT_EQ(g_variant_n_children(pixmaps), 2u);
        for (gsize i = 0; i < 2; ++i) {
            gint32 width = 0;
            gint32 height = 0;
            GVariant* bytes = nullptr;
            // "@ay" hands the pixel bytes over as one variant instead of unpacking them, so their
            // number can be asked for and the variant has to be unreffed.
            g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
            EXPECT_EQ(width, i == 0 ? 32 : 64);
            EXPECT_EQ(height, width);
            // Four bytes a pixel: 32 * 32 * 4 = 4096 for the first icon and 64 * 64 * 4 = 16384
            // for the second.
            EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(width * height * 4));
            g_variant_unref(bytes);
        }
        g_variant_unref(pixmaps);
    }

    call_sync(bus_name, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(demo->wait_for_line("[demo] tray_activate", kPatience));
    // The demo answers app_info with start_minimized, so the page does not show the window by
    // itself, and a viewable window here comes from the click.
    EXPECT_TRUE(eventually([&] { return screen.viewable(); }));

    const std::string menu_path = string_property(bus_name, "Menu");
    std::vector<std::pair<int, std::string>> items;
    // Asked again until the menu has entries, since its layout may not be there at the first try.
    ASSERT_TRUE(eventually([&] {
        items = tray_menu_items(bus_name);
        return !items.empty();
    }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second, "Open Vorn");
    EXPECT_EQ(items[1].second, "Quit Vorn");

    // The ids come from the layout just read, so the test relies on the order and the labels of
    // the items but on no fixed ids.
    click_menu_item(bus_name, menu_path, items[0].first);
    EXPECT_TRUE(demo->wait_for_line("[demo] tray_open", kPatience));
    // Quit has to be the last click because it ends the demo, and nothing would answer on the bus
    // after it.
    click_menu_item(bus_name, menu_path, items[1].first);
    EXPECT_TRUE(demo->wait_for_line("[demo] tray_quit", kPatience));
    EXPECT_EQ(demo->wait_exit(kPatience), 0);
    dump_on_failure(*demo);
}

// The page words its settings by the tray, so it hears each time a tray host starts or stops
// showing the icon.
TEST(ShellTray, ThePageHearsWhenATrayHostComesAndGoes) {
    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    auto demo = start_demo();
    expect_page_ready(*demo);
    // The item must be registered before the host is switched off and on below, or there would be
    // no icon whose showing could change.
    ASSERT_TRUE(watcher.wait_for_item(kPatience));
    // The bridge takes one event handler, and the page's own start takes it after its document has
    // loaded (when its first subscription comes in); the test's handler goes in after that, or the
    // page's would replace it. The page subscribes to the tray before it asks for the facts.
    ASSERT_TRUE(demo->wait_for_line("[demo] call app_info", kPatience));
    // The handler sends each tray event back through the "report" command, which the demo prints
    // with its arguments. That turns what the page heard into output lines the test can wait for.
    auto listening = probe(*demo, "tray", R"(
        __VORN_IPC__.listen((event, payload) => {
            if (event === "tray://changed") __VORN_IPC__.invoke("report", { tray: payload });
        });
        return true;)");
    ASSERT_EQ(listening["value"], true) << listening.dump();

    // The two reports differ in `shown`, so the wait for the second cannot be met by the line of
    // the first.
    watcher.set_host_registered(false);
    EXPECT_TRUE(demo->wait_for_line(R"([demo] report {"tray":{"shown":false}})", kPatience));
    watcher.set_host_registered(true);
    EXPECT_TRUE(demo->wait_for_line(R"([demo] report {"tray":{"shown":true}})", kPatience));
    dump_on_failure(*demo);
}

// The page is ready, and the demo's setup with its create_tray call is done, before any watcher
// exists. An item that looked for a watcher only once at its start would never register, and
// wait_for_item would run out.
TEST(ShellTray, RegistersWithAWatcherThatComesLater) {
    auto demo = start_demo();
    expect_page_ready(*demo);
    TestStatusNotifierWatcher watcher;
    auto item = watcher.wait_for_item(kPatience);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->service, fmt::format("org.kde.StatusNotifierItem-{}-1", demo->pid()));
    dump_on_failure(*demo);
}

}  // namespace
}  // namespace vorn
