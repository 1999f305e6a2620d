#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace vorn::testing {

// A minimal tray host's watcher for the tests: owns org.kde.StatusNotifierWatcher on the session
// bus and records the items that register. It serves the bus on a thread of its own, so tests
// may block while it answers.
class TestStatusNotifierWatcher {
public:
    struct Item {
        std::string service;  // as the item gave it
        std::string sender;   // the item's unique bus name
    };

    // `host_registered`: whether a tray host (a panel that draws the items) is said to be there.
    explicit TestStatusNotifierWatcher(bool host_registered = true);
    ~TestStatusNotifierWatcher();
    TestStatusNotifierWatcher(const TestStatusNotifierWatcher&) = delete;
    TestStatusNotifierWatcher& operator=(const TestStatusNotifierWatcher&) = delete;

    // Whether the watcher's name became ours within `patience`.
    bool wait_until_owned(std::chrono::milliseconds patience);
    // The first item to register, waiting up to `patience` for one.
    std::optional<Item> wait_for_item(std::chrono::milliseconds patience);
    // A host comes or goes, with the signal a watcher sends for it. Call once the name is owned.
    void set_host_registered(bool registered);

    // Public for the D-Bus trampolines only.
    struct Callbacks;

private:
    void serve();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool host_registered_ = true;
    GDBusConnection* bus_ = nullptr;
    std::vector<Item> items_;
    std::thread thread_;
};

// The items of a status item's menu as (id, label), in order, read over D-Bus the way a tray host
// reads them before it draws the menu; empty when the item or its menu does not answer.
std::vector<std::pair<int, std::string>> tray_menu_items(const std::string& item_service);

}  // namespace vorn::testing
