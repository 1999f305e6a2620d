// Desktop notifications through libnotify against a fake notification server on a private
// session bus: what Notify receives, and that an ActionInvoked from the server reaches the
// activation. Run by `notifications.private_bus` inside dbus-run-session; skipped elsewhere.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/libnotify_notifier.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// The same string names the bus name that run() requests and, in invoke_action, the interface the
// ActionInvoked signal is sent from.
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
// RequestName's flag and answer as the bus defines them.
constexpr guint32 kRequestNameDoNotQueue = 0x4;
// The one answer that counts as success. With the do-not-queue flag set, a name that already has
// an owner gives another number, so run() fails at once instead of waiting in line.
constexpr guint32 kRequestNamePrimaryOwner = 1;
// GDBus checks incoming calls against these signatures before on_call sees them, so the format
// string there must match Notify's inputs: s u s s s as a{sv} i. run() registers interfaces[0], so
// this interface has to stay the first one in the node.
constexpr const char* kInterface = R"(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
</node>)";

// The parts of one Notify call that the tests compare. The icon, hints, timeout and replaced id
// are read from the call but not kept.
struct Notified {
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    // The id the server answered with, which invoke_action needs to address this notification.
    guint32 id = 0;
};

// Owns the notification service's name on its own connection and thread.
class FakeNotificationServer {
public:
    // Returns only when run() has either got the name or given up, so a test can check ready()
    // straight away. The thread starts in the body, after the mutex and the condition variable it
    // uses have been constructed.
    explicit FakeNotificationServer(bool body_markup = false) : body_markup_(body_markup) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_ || failed_; });
    }
    ~FakeNotificationServer() {
        // Without a loop the thread is already on its way out, and joining it is enough.
        if (loop_ != nullptr) {
            // The quit is posted to the server's context instead of being called here. The
            // constructor may return before the thread has entered g_main_loop_run, and a quit
            // made before the run would be lost, leaving the join below to wait forever. A posted
            // one runs once the loop does.
            g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        thread_.join();
    }

    // Read without the lock: run() sets it once, before the constructor returns.
    bool ready() const { return ready_; }
    // Why the server is not ready.
    const std::string& why_not_ready() const { return why_; }

    // A copy, so the caller can look through it while the server's thread goes on recording.
    std::vector<Notified> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Waits for at least this many calls in total, not for new ones, and returns false after ten
    // seconds.
    bool wait_for_notifications(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
    }

    // Runs on the test's thread. With no destination the signal is broadcast to whoever subscribed
    // to it, as the id in it tells which notification is meant.
    void invoke_action(guint32 id, const char* key) {
        g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kBusName, "ActionInvoked",
                                      g_variant_new("(us)", id, key), nullptr);
        // Emitting only queues the message; the flush makes sure it has been sent before the test
        // starts to wait for its effect.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // The whole life of the server's thread: connect, register the object, claim the name, report
    // the outcome, serve until the destructor's quit, then close. A failed step skips the serving
    // but still reports and cleans up.
    void run() {
        context_ = g_main_context_new();
        // Must come before the object is registered, since GDBus delivers method calls to the
        // context that is the thread's default at that moment. Otherwise they would go to the
        // global context, which the test runs only inside pump_until.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A connection of its own, not the process's shared one, so server and notifier talk over
        // the bus as two separate peers.
        connection_ = address == nullptr ? nullptr
                                         : g_dbus_connection_new_for_address_sync(
                                               address,
                                               static_cast<GDBusConnectionFlags>(
                                                   G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is claimed, so a client that finds the name
        // also finds the object. No connection ends the check early, and a registration id of 0
        // means failure.
        bool ok = connection_ != nullptr &&
                  g_dbus_connection_register_object(connection_, kObjectPath, node->interfaces[0], &vtable, this,
                                                    nullptr, nullptr) != 0;
        if (ok) {
            // Ready once the bus says the name is ours: queued behind another owner is not ready.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", kBusName, kRequestNameDoNotQueue), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            // Stays 0 when the call itself fails, which is not the owner's answer either, so both
            // kinds of failure end in the same branch.
            guint32 outcome = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &outcome);
                g_variant_unref(reply);
            }
            ok = outcome == kRequestNamePrimaryOwner;
            if (!ok) {
                // A failed call leaves an error to quote. A refusal is a normal reply without one,
                // so the number is given instead, for example 3 when the name is taken.
                why_ = error != nullptr ? error->message
                                        : fmt::format("the bus answered RequestName({}) with {}", kBusName, outcome);
            }
        } else {
            // Without a bus address, or when registering fails, no error is set and the general
            // text is used.
            why_ = error != nullptr ? error->message : fmt::format("could not serve {} on the session bus", kBusName);
        }
        if (error != nullptr) g_error_free(error);
        // The loop has to exist before ready_ is announced, because the destructor takes a null
        // loop_ to mean that nothing is running.
        loop_ = ok ? g_main_loop_new(context_, FALSE) : nullptr;
        {
            std::lock_guard lock(mutex_);
            ready_ = ok;
            failed_ = !ok;
        }
        changed_.notify_all();
        if (loop_ != nullptr) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        g_dbus_node_info_unref(node);
        // Closed before the server's end returns, so the name is free for whatever the test does next.
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs on the server's thread, from its loop. Each branch has to answer the invocation, or the
    // caller would wait until its call times out.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeNotificationServer*>(self_ptr);
        const std::string name = method;
        if (name == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The &s strings point into the parameters and are copied into Notified below. The
            // actions iterator and the hints are handed over to this function, which frees both.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Notified n{app, summary, body, {}, 0};
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            {
                std::lock_guard lock(self->mutex_);
                // Ids count from 1, so the first two notifications get 1 and 2; the notification
                // protocol does not allow 0 as an id.
                n.id = static_cast<guint32>(self->received_.size() + 1);
                self->received_.push_back(n);
            }
            self->changed_.notify_all();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else if (name == "GetCapabilities") {
            // The array ends at its first null. Without body markup the third slot is that null
            // and the list is "actions", "body"; with it the fourth slot ends the list.
            const gchar* caps[] = {"actions", "body", self->body_markup_ ? "body-markup" : nullptr, nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        } else {
            // An empty reply, which fits CloseNotification, as it returns nothing.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    bool body_markup_ = false;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    // Guards received_ and the change of ready_ and failed_, which the test's thread waits for
    // through changed_.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are false while run() is still setting up; then exactly one of them turns true.
    bool ready_ = false;
    bool failed_ = false;
    std::string why_;
    std::vector<Notified> received_;
};

// Elsewhere a desktop's own notification service may hold the name, so the tests run only where
// this variable vouches for a bus of their own.
bool on_private_bus() {
    const char* flag = std::getenv("VORN_TEST_NOTIFY");
    return flag != nullptr && std::string(flag) == "private-bus";
}

// Runs the default main context, where libnotify delivers actions, until `done` or a deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds patience = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Does not block when nothing is pending, so the deadline is still checked; the short
        // sleep keeps the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
    }
    // Asked once more, so a condition met by the last iteration still counts.
    return done();
}

TEST(LibnotifyNotifier, SendsTheTextsAndTheJoinButtonAndRunsTheActivationOnce) {
    if (!on_private_bus()) GTEST_SKIP() << "needs the private session bus of notifications.private_bus";
    FakeNotificationServer server;
    ASSERT_TRUE(server.ready()) << server.why_not_ready();
    LibnotifyNotifier notifier("vorn-test");

    std::atomic<int> request_clicks{0};
    std::atomic<int> invite_clicks{0};
    ASSERT_TRUE(notifier.show({"Alex sent you a friend request", "Open Vorn to accept it.", std::nullopt},
                              [&] { ++request_clicks; }));
    ASSERT_TRUE(notifier.show({"Einladung von Alex", "Spiel mit auf <mc>&co", std::string("Beitreten")},
                              [&] { ++invite_clicks; }));
    ASSERT_TRUE(server.wait_for_notifications(2));
    const auto got = server.received();
    EXPECT_EQ(got[0].app_name, "vorn-test");
    EXPECT_EQ(got[0].summary, "Alex sent you a friend request");
    EXPECT_EQ(got[0].body, "Open Vorn to accept it.");
    // The list is flat, key then label. Without a join label there is just the default pair; with
    // one, "join" and the label follow it.
    EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(got[1].summary, "Einladung von Alex");
    EXPECT_EQ(got[1].body, "Spiel mit auf <mc>&co") << "a server without body markup gets the text as it is";
    EXPECT_EQ(got[1].actions, (std::vector<std::string>{"default", "Open", "join", "Beitreten"}));

    server.invoke_action(got[1].id, "join");
    ASSERT_TRUE(pump_until([&] { return invite_clicks.load() == 1; }));
    server.invoke_action(got[0].id, "default");
    ASSERT_TRUE(pump_until([&] { return request_clicks.load() == 1; }));
    // Further activations of the same notifications do nothing more.
    server.invoke_action(got[1].id, "default");
    server.invoke_action(got[0].id, "default");
    // That nothing happens cannot be waited for, so this condition is never met and the context
    // runs for the full 300 ms, in which a second activation would show up.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(request_clicks.load(), 1);
    EXPECT_EQ(invite_clicks.load(), 1);
}

TEST(LibnotifyNotifier, AServerThatReadsMarkupGetsTheBodyEscaped) {
    if (!on_private_bus()) GTEST_SKIP() << "needs the private session bus of notifications.private_bus";
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.ready()) << server.why_not_ready();
    LibnotifyNotifier notifier("vorn-test");
    ASSERT_TRUE(notifier.show({"Invite from <b>Alex</b>", "Join them on <mc>&co", std::string("Join")}, [] {}));
    ASSERT_TRUE(server.wait_for_notifications(1));
    // Each special character is escaped once: "<" becomes "&lt;" and not "&amp;lt;", as it would
    // if the ampersands were replaced last.
    EXPECT_EQ(server.received()[0].body, "Join them on &lt;mc&gt;&amp;co");
    EXPECT_EQ(server.received()[0].summary, "Invite from <b>Alex</b>") << "titles are plain text to every server";
}

// No fake server is created here. It relies on earlier ones having closed their connections before
// their destructors returned, which gives the name back to the bus.
TEST(LibnotifyNotifier, WithoutANotificationServerShowFails) {
    if (!on_private_bus()) GTEST_SKIP() << "needs the private session bus of notifications.private_bus";
    LibnotifyNotifier notifier("vorn-test");
    auto shown = notifier.show({"t", "b", std::nullopt}, [] {});
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace vorn
