// A new player's whole journey in the real launcher window, by clicks: the launcher runs in mock
// mode inside Xvfb and loads its page from a loopback site of this test (a development run's page
// address), which adds the journey's driver (ui/e2e/journey/journey.js) to the page. The driver
// finds what to click and asks this test, which clicks, types and takes screenshots through the X
// server the way a user's mouse and keyboard would.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "json/json_doc.h"
#include "launcher_window_rig.h"
#include "page_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "test_status_notifier_watcher.h"
#include "x_input.h"
#include "x_window_probe.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::prepare_first_start;
using testing::RecordedRequest;
using testing::TempDir;
using testing::TestResponse;
using testing::TestServer;
using testing::TestStatusNotifierWatcher;
using testing::XInput;
using testing::XWindowProbe;
using namespace std::chrono_literals;

constexpr const char* kTitle = testing::kLauncherTitle;
constexpr const char* kDriverPath = "/__journey/journey.js";
constexpr const char* kAskPath = "/__journey";
// Generous: every step goes through a software-rendered web view on a machine that runs the other
// test suites beside it, and one waits for the mock presence's invite.
constexpr auto kJourneyPatience = 480s;
constexpr auto kPatience = 60s;
constexpr auto kPollInterval = 50ms;
// What the launcher opens links with: a stand-in browser that only notes the address, so a news
// item opens nothing real on the machine.
constexpr const char* kBrowserDesktopFile = "journey-browser.desktop";

// Answers the driver's asks: where the journey stands, and the clicks, keys and screenshots.
class JourneyRunner {
public:
    JourneyRunner(fs::path shots, std::string data_folder)
        : shots_(std::move(shots)), data_folder_(std::move(data_folder)) {}

    // Runs on the site's thread, one ask at a time; the X connections live on that thread too.
    TestResponse answer(const RecordedRequest& request) {
        auto ask = parse_json(request.body);
        if (!ask || !ask->is_object()) return TestResponse::json(R"({"error":"not JSON"})", 400);
        const std::string action = ask->value("action", "");
        const auto ok = TestResponse::json("{}");
        {
            std::lock_guard lock(lock_);
            // What was typed stays out of the record: one of the texts is a password.
            Json logged = *ask;
            if (logged.contains("text")) logged["text"] = "(typed text)";
            log_.push_back(logged.dump());
            if (action == "hello") {
                steps_ = ask->value("steps", std::vector<std::string>{});
                return TestResponse::json(Json{{"next", next_}, {"dataFolder", data_folder_}}.dump());
            }
            if (action == "done") {
                next_ = ask->value("step", 0) + 1;
                return ok;
            }
            // The launcher restarts on its own; the page it opens next asks where to go on.
            if (action == "restarting") return ok;
            if (action == "finish") {
                finished_ = true;
                changed_.notify_all();
                return ok;
            }
        }
        if (action == "fail") {
            end_with(fmt::format("{}: {}", ask->value("step", ""), ask->value("message", "")));
        } else if (action == "click") {
            if (!click((*ask)["rect"], ask->value("scale", 1.0))) end_with("the window is gone");
        } else if (action == "type") {
            if (!input().type(ask->value("text", ""))) end_with("the text has a character without a key");
        } else if (action == "key") {
            if (!input().press(ask->value("key", ""))) end_with("no such key");
        } else if (action == "shot") {
            if (auto failed = shoot(ask->value("name", "step"))) end_with("the screenshot failed: " + *failed);
        } else {
            return TestResponse::json(R"({"error":"unknown action"})", 400);
        }
        return ok;
    }

    struct Outcome {
        bool ended = false;
        std::optional<std::string> failure;
        int next = 0;
        std::size_t steps = 0;
        std::vector<std::string> log;
    };
    Outcome wait() {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, kJourneyPatience, [&] { return finished_ || failure_.has_value(); });
        return {finished_ || failure_.has_value(), failure_, next_, steps_.size(), log_};
    }

private:
    void end_with(std::string failure) {
        std::lock_guard lock(lock_);
        if (!failure_) failure_ = std::move(failure);
        changed_.notify_all();
    }

    XInput& input() {
        if (!input_) input_ = std::make_unique<XInput>();
        return *input_;
    }
    XWindowProbe& window() {
        if (!window_) window_ = std::make_unique<XWindowProbe>(kTitle);
        return *window_;
    }

    // The page's rectangle is in CSS pixels from the web view's corner, which is the window's: the
    // window has no frame of its own.
    bool click(const Json& rect, double scale) {
        auto at = window().geometry();
        if (!at) return false;
        const double x = (rect.value("x", 0.0) + rect.value("width", 0.0) / 2) * scale;
        const double y = (rect.value("y", 0.0) + rect.value("height", 0.0) / 2) * scale;
        input().click(at->x + static_cast<int>(x), at->y + static_cast<int>(y));
        return true;
    }

    // Why no picture was taken; none when one was.
    std::optional<std::string> shoot(const std::string& name) {
        auto at = window().geometry();
        if (!at) return "the window is not shown";
        return testing::shoot_window(*at, shots_ / fmt::format("{:02}-{}.png", ++shots_taken_, name), kPatience);
    }

    const fs::path shots_;
    const std::string data_folder_;
    std::unique_ptr<XInput> input_;
    std::unique_ptr<XWindowProbe> window_;
    int shots_taken_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> steps_;
    int next_ = 0;
    bool finished_ = false;
    std::optional<std::string> failure_;
    std::vector<std::string> log_;
};

// Links open in a stand-in browser that writes the address into `opened`: the launcher goes
// through the desktop's default handler as it would for a user.
void install_stand_in_browser(const TempDir& home, const fs::path& opened) {
    const fs::path program = home / "journey-browser";
    testing::write_file(program, fmt::format("#!/bin/sh\necho \"$1\" >> '{}'\n", opened.string()));
    fs::permissions(program, fs::perms::owner_all);
    testing::write_file(home / "data" / "applications" / kBrowserDesktopFile,
                        fmt::format("[Desktop Entry]\nType=Application\nName=Journey browser\nExec={} %u\n"
                                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                                    program.string()));
    testing::write_file(home / "config" / "mimeapps.list",
                        fmt::format("[Default Applications]\nx-scheme-handler/http={0}\nx-scheme-handler/https={0}\n",
                                    kBrowserDesktopFile));
}

// A first start in mock mode with a Minecraft account and the profile "c1", whose game crashes a few
// seconds after its start (the mock game crashes for a name with "crash" in it), and `on_launch`
// for what the window does when a game starts.
fs::path prepare_crash_test_start(const TempDir& home, std::string_view on_launch) {
    const fs::path app_dir = prepare_first_start(home);
    testing::write_file(app_dir / "settings.json", Json{{"auto_update", false}, {"on_launch", on_launch}}.dump());
    testing::write_file(app_dir / "accounts.json",
                        Json::array({{{"uuid", "8667ba71b85a4004af54457a9734eed7"}, {"name", "Steve"},
                                      {"added_at", 1760000000}, {"mock", true}}})
                            .dump());
    testing::write_file(app_dir / "mock" / "profiles" / "c1.json",
                        Json{{"id", "c1"}, {"name", "Crash test"}, {"created_at", 1}}.dump());
    return app_dir;
}

TEST(LauncherWindow, WholeJourneyByClicks) {
    ASSERT_TRUE(XInput().usable()) << "the X server offers no XTest";
    TempDir home;
    const fs::path app_dir = prepare_first_start(home);
    const fs::path opened = home / "opened-links.txt";
    install_stand_in_browser(home, opened);
    // The system clears /tmp, so the launcher takes no data folder there: the new one lies in the
    // user's cache folder.
    TempDir chosen = TempDir::outside_system_temp();
    const fs::path data_folder = chosen / "Vorn data";

    const fs::path shots = fs::path(VORN_TEST_OUTPUT_DIR) / "window-journey";
    fs::remove_all(shots);
    JourneyRunner runner(shots, data_folder.string());
    auto site = TestServer::start_http();
    const std::string driver = testing::read_file(VORN_JOURNEY_DRIVER);
    ASSERT_FALSE(driver.empty());
    testing::serve_driver(*site, kDriverPath, driver, {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) { return runner.answer(request); });
    testing::serve_page(*site, kDriverPath);

    auto keyring = testing::start_keyring(home);
    ASSERT_TRUE(testing::secret_service_on_bus()) << "the test's keyring did not come up";
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());

    auto outcome = runner.wait();
    auto last_asks = [&] {
        std::string out;
        const auto from = outcome.log.size() > 6 ? outcome.log.size() - 6 : 0;
        for (auto i = from; i < outcome.log.size(); ++i) out += outcome.log[i] + "\n";
        return out;
    };
    ASSERT_TRUE(outcome.ended) << "the journey neither finished nor failed; its last asks:\n" << last_asks();
    EXPECT_EQ(outcome.failure, std::nullopt) << last_asks();
    EXPECT_GT(outcome.steps, 0u);
    EXPECT_EQ(outcome.next, static_cast<int>(outcome.steps)) << "the journey ended before its last step";

    // The data moved to the typed folder and the launcher came back on it.
    const std::string pointer = testing::read_file(app_dir / "data_location.json");
    EXPECT_NE(pointer.find(data_folder.string()), std::string::npos) << pointer;
    // The record of the game the journey installed went with it.
    auto installed = parse_json(testing::read_file(data_folder / "installed.json"));
    EXPECT_TRUE(installed && installed->is_object() && !installed->empty());
    // The news item went to the desktop's browser.
    EXPECT_NE(testing::read_file(opened).find("https://vornclient.com/news/halloween"), std::string::npos)
        << testing::read_file(opened);

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// Polls `condition` until it holds or `patience` runs out.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// The launcher itself, its page served as in the journey but with a script of this test in the
// driver's place that says when a page has loaded: the page's process is ended only once the page
// runs in it. Twice in a row, as a fault that keeps coming would; then the user quits from the
// dialog, and the launcher ends as the tray's Quit ends it.
TEST(LauncherWindow, QuitInTheDialogAboutAStoppedPageEndsTheLauncher) {
    TempDir home;
    prepare_first_start(home);
    auto site = TestServer::start_http();
    site->route("GET", kDriverPath, [](const RecordedRequest&) {
        TestResponse response;
        response.headers = {{"Content-Type", "text/javascript"}};
        response.body = fmt::format(R"(fetch("{}", {{ method: "POST", body: '{{"action":"loaded"}}' }});)", kAskPath);
        return response;
    });
    site->route("POST", kAskPath, TestResponse::json("{}"));
    testing::serve_page(*site, kDriverPath);
    auto loads = [&] {
        return std::ranges::count_if(site->requests(), [](const RecordedRequest& request) {
            return request.method == "POST" && request.target == kAskPath;
        });
    };

    XWindowProbe screen(kTitle);
    XWindowProbe dialog(testing::kPageStoppedTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(wait_until([&] { return loads() == 1 && screen.viewable(); }, kPatience));

    auto first = testing::kill_page_process(launcher, kPatience);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_until([&] { return loads() == 2; }, kPatience)) << "the page was not loaded again";
    ASSERT_TRUE(testing::kill_page_process(launcher, kPatience, first));
    ASSERT_TRUE(wait_until([&] { return dialog.viewable(); }, kPatience)) << "no dialog";
    EXPECT_TRUE(testing::click_dialog_button(dialog, testing::DialogButton::Quit));
    EXPECT_EQ(launcher.wait_exit(kPatience), 0);
    EXPECT_EQ(loads(), 2) << "the page was loaded a third time";

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// Marks the page for the rig's handle on its stores, goes on without a Vorn account, and reports
// to the test ten times a second: the text of every open dialog, and whether the page has started
// its game. The answer may ask it to start one, which only the first page of the run does.
constexpr std::string_view kCrashWatchScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const report = async () => {
    const rig = window.__vornRig;
    if (!rig) return;
    const { authStore, appStore } = rig.stores;
    if (authStore.status === "signed_out") authStore.continueOffline();
    const said = {
      ready: authStore.status === "offline" && appStore.trayShown === true,
      dialogs: [...document.querySelectorAll("[role=dialog]")].map((d) => d.innerText).join("\n"),
    };
    const order = await (await fetch("@ASK@", { method: "POST", body: JSON.stringify(said) })).json();
    if (order.launch) await rig.api.gameLaunch(order.launch);
  };
  const loop = () => report().catch((error) => console.error("[crash watch]", error)).finally(() => setTimeout(loop, 100));
  loop();
})();
)JS";

// "Hide until the game exits" with a tray, and the page's process ends just after the window hid
// for the game. The game then crashes: its crash dialog is there when the window comes back, from
// the page loaded again meanwhile or from the end the launcher kept for the next page.
TEST(LauncherWindow, AGameThatCrashesAfterThePageEndedBehindTheHiddenWindowStillShowsItsCrashDialog) {
    TempDir home;
    const fs::path app_dir = prepare_crash_test_start(home, "hide");

    std::mutex lock;
    Json latest = Json::object();
    bool launch_ordered = false;
    bool launch_wanted = false;
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kCrashWatchScript), {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) {
        std::lock_guard guard(lock);
        latest = parse_json(request.body).value_or(Json::object());
        if (!latest.is_object()) latest = Json::object();
        if (!launch_wanted || launch_ordered) return TestResponse::json("{}");
        launch_ordered = true;
        return TestResponse::json(R"({"launch":"c1"})");
    });
    testing::serve_page(*site, kDriverPath);
    auto reported = [&] {
        std::lock_guard guard(lock);
        return latest;
    };

    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    XWindowProbe screen(kTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(watcher.wait_for_item(kPatience));
    ASSERT_TRUE(wait_until([&] { return reported().value("ready", false) && screen.viewable(); }, kPatience));
    testing::wait_past_the_delayed_show(std::chrono::steady_clock::now());

    {
        std::lock_guard guard(lock);
        launch_wanted = true;
    }
    ASSERT_TRUE(wait_until([&] { return !screen.viewable(); }, kPatience)) << "the window did not hide for the game";
    ASSERT_TRUE(testing::kill_page_process(launcher, kPatience));

    EXPECT_TRUE(wait_until(
        [&] {
            return screen.viewable() &&
                   reported().value("dialogs", "").find("Crash test exited with code 101") != std::string::npos;
        },
        kPatience))
        << "no crash dialog; the page reports " << reported().dump();

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// Clicks the launcher's tray icon, as a tray host does on a left click.
bool activate_tray_icon(ChildProcess& launcher) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const std::string item = fmt::format("org.kde.StatusNotifierItem-{}-1", launcher.pid());
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                  "Activate", g_variant_new("(ii)", 0, 0), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// Like the crash watch, and says more of the page: which page load it is, whether the document is
// shown, the screen it is on, where the crash dialog's box lies and its colour, the game's ends the
// launcher still keeps, and the console's text. Its orders: a screen to go to, a game to start, and
// a click on the crash dialog's "View log".
constexpr std::string_view kCrashKeepScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const load = Math.random().toString(36).slice(2);
  const report = async () => {
    const rig = window.__vornRig;
    if (!rig) return;
    const { authStore, appStore, router } = rig.stores;
    if (authStore.status === "signed_out") authStore.continueOffline();
    const boxes = [...document.querySelectorAll("[role=dialog]")];
    const crash = boxes.find((box) => box.innerText.includes("crashed"));
    const rect = crash?.getBoundingClientRect();
    const log = document.querySelector('section[aria-label="Game console"]');
    const said = {
      load,
      ready: authStore.status === "offline" && appStore.trayShown === true,
      visible: document.visibilityState === "visible",
      view: router.view,
      dialogs: boxes.map((box) => box.innerText).join("\n"),
      // A point inside the box's right padding, where nothing but the box is drawn.
      box: rect ? { x: Math.round(rect.right - 8), y: Math.round(rect.top + rect.height / 2), colour: getComputedStyle(crash).backgroundColor } : null,
      kept: await rig.invokeCommand("game_ends").then((ends) => ends.length, () => -1),
      console: log ? log.innerText : "",
    };
    const order = await (await fetch("@ASK@", { method: "POST", body: JSON.stringify(said) })).json();
    if (order.go) router.go(order.go);
    if (order.launch) await rig.api.gameLaunch(order.launch);
    if (order.view_log) [...(crash?.querySelectorAll("button") ?? [])].find((b) => b.innerText.includes("View log"))?.click();
  };
  const loop = () => report().catch((error) => console.error("[crash keep]", error)).finally(() => setTimeout(loop, 100));
  loop();
})();
)JS";

// The colour of a CSS "rgb(r, g, b)" as 0xRRGGBB.
std::optional<std::uint32_t> css_colour(const std::string& text) {
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(text.c_str(), "rgb(%u, %u, %u)", &r, &g, &b) != 3) return std::nullopt;
    return (r << 16) | (g << 8) | b;
}

// "Close to the tray" with a tray: the window stays in the tray after the game crashed, and the
// page behind it opens the crash dialog where no one sees it. Its process ends before the user
// opens the window; the page loaded again opens the dialog again, still behind the hidden window,
// on the screen the user left. The tray's icon brings the window back with the dialog on screen,
// and its "View log" shows the game's last lines, which the page loaded after the game's end only
// has from the launcher.
TEST(LauncherWindow, ACrashDialogInTheTrayOutlivesThePageUntilTheUserHasSeenIt) {
    TempDir home;
    const fs::path app_dir = prepare_crash_test_start(home, "close");

    std::mutex lock;
    Json latest = Json::object();
    std::deque<Json> orders;
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kCrashKeepScript), {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) {
        std::lock_guard guard(lock);
        latest = parse_json(request.body).value_or(Json::object());
        if (!latest.is_object()) latest = Json::object();
        if (orders.empty()) return TestResponse::json("{}");
        Json order = std::move(orders.front());
        orders.pop_front();
        return TestResponse::json(order.dump());
    });
    testing::serve_page(*site, kDriverPath);
    auto reported = [&] {
        std::lock_guard guard(lock);
        return latest;
    };
    auto order = [&](Json next) {
        std::lock_guard guard(lock);
        orders.push_back(std::move(next));
    };
    const std::string crashed = "Crash test exited with code 101";
    auto shows_crash = [&](const Json& said) { return said.value("dialogs", "").find(crashed) != std::string::npos; };

    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    XWindowProbe screen(kTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(watcher.wait_for_item(kPatience));
    ASSERT_TRUE(wait_until([&] { return reported().value("ready", false) && screen.viewable(); }, kPatience));
    const auto up = std::chrono::steady_clock::now();
    order(Json{{"go", "mods"}});
    ASSERT_TRUE(wait_until([&] { return reported().value("view", "") == "mods"; }, kPatience));

    testing::wait_past_the_delayed_show(up);
    order(Json{{"launch", "c1"}});
    ASSERT_TRUE(wait_until([&] { return !screen.viewable(); }, kPatience)) << "the window did not go to the tray";
    ASSERT_TRUE(wait_until([&] { return shows_crash(reported()); }, kPatience))
        << "no crash dialog behind the hidden window; the page reports " << reported().dump();
    EXPECT_FALSE(screen.viewable()) << "the window came out of the tray at the crash";
    EXPECT_EQ(reported().value("kept", 0), 1) << "the launcher forgot a crash no one has seen";

    const std::string first_load = reported().value("load", "");
    ASSERT_TRUE(testing::kill_page_process(launcher, kPatience));
    ASSERT_TRUE(wait_until(
        [&] {
            const Json said = reported();
            return said.value("load", first_load) != first_load && shows_crash(said);
        },
        kPatience))
        << "the page loaded again shows no crash dialog; it reports " << reported().dump();
    EXPECT_FALSE(screen.viewable()) << "the page loaded again brought the window out of the tray";
    EXPECT_FALSE(reported().value("visible", true));
    EXPECT_EQ(reported().value("kept", 0), 1) << "the launcher forgot a crash no one has seen";
    EXPECT_EQ(reported().value("view", ""), "mods") << "the page loaded again left the user's screen";

    ASSERT_TRUE(activate_tray_icon(launcher));
    ASSERT_TRUE(wait_until([&] { return screen.viewable(); }, kPatience)) << "the tray did not bring the window back";
    // On screen: the dialog's box is drawn where the page has it.
    EXPECT_TRUE(wait_until(
        [&] {
            const Json said = reported();
            if (!said.value("visible", false) || !said["box"].is_object()) return false;
            const auto colour = css_colour(said["box"].value("colour", ""));
            return colour && screen.pixel(said["box"].value("x", 0), said["box"].value("y", 0)) == colour;
        },
        kPatience))
        << "the crash dialog is not on screen; the page reports " << reported().dump();
    EXPECT_TRUE(wait_until([&] { return reported().value("kept", 1) == 0; }, kPatience))
        << "the launcher still keeps the crash the user has seen";

    order(Json{{"view_log", true}});
    EXPECT_TRUE(wait_until([&] { return reported().value("console", "").find("mock crash") != std::string::npos; },
                           kPatience))
        << "View log does not show the game's last lines; the console reads: " << reported().value("console", "");

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// The page's process ends while the window is shown, or while it sits in the tray. The page is
// loaded again at once, and the window stays where the user put it: a page loaded again in a shown
// window does not take the focus the user gave to another program, and one loaded again behind the
// hidden window does not bring it out of the tray.
TEST(LauncherWindow, APageLoadedAgainLeavesTheWindowWhereTheUserPutIt) {
    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    TempDir home;
    prepare_first_start(home);
    auto site = TestServer::start_http();
    // Says when a page has loaded, and when its start is over: its sign-in form is drawn (in a
    // shown window; a hidden one draws no frames), and a call through the shell made after it has
    // come back.
    site->route("GET", kDriverPath, [](const RecordedRequest&) {
        TestResponse response;
        response.headers = {{"Content-Type", "text/javascript"}};
        response.body = fmt::format(R"(
            const say = (action) => fetch("{0}", {{ method: "POST", body: JSON.stringify({{ action }}) }});
            say("loaded");
            const started = setInterval(() => {{
                if (!document.querySelector('input[type="email"]')) return;
                clearInterval(started);
                const drawn = async () => {{
                    await window.__VORN_IPC__.shell("window.is_maximized");
                    say("started");
                }};
                if (document.visibilityState === "hidden") drawn();
                else requestAnimationFrame(() => requestAnimationFrame(drawn));
            }}, 50);)",
                                    kAskPath);
        return response;
    });
    site->route("POST", kAskPath, TestResponse::json("{}"));
    testing::serve_page(*site, kDriverPath);
    auto said = [&](std::string_view action) {
        const std::string body = Json{{"action", action}}.dump();
        return std::ranges::count_if(site->requests(), [&](const RecordedRequest& request) {
            return request.method == "POST" && request.target == kAskPath && request.body == body;
        });
    };

    // Each end is the run's first: a second one soon after a reload is the dialog's matter.
    enum class Where { Shown, InTheTray };
    for (const Where where : {Where::Shown, Where::InTheTray}) {
        SCOPED_TRACE(where == Where::Shown ? "the page ends while the window is shown"
                                           : "the page ends while the window is in the tray");
        site->clear_requests();
        XWindowProbe screen(kTitle);
        auto started = testing::start_mock_launcher(home, *site);
        ChildProcess& launcher = *started;
        ASSERT_TRUE(launcher.started());
        ASSERT_TRUE(watcher.wait_for_item(kPatience));
        ASSERT_TRUE(wait_until([&] { return said("started") == 1 && screen.viewable(); }, kPatience));
        // The start of the run's first page shows the window and gives it the focus.
        ASSERT_TRUE(wait_until([&] { return screen.has_input_focus(); }, kPatience));
        testing::wait_past_the_delayed_show(std::chrono::steady_clock::now());

        if (where == Where::Shown) {
            // With the focus on another program, the page ends and is loaded again at once.
            screen.drop_input_focus();
            ASSERT_FALSE(screen.has_input_focus());
            ASSERT_TRUE(testing::kill_page_process(launcher, kPatience));
            ASSERT_TRUE(wait_until([&] { return said("started") == 2; }, kPatience)) << "the page was not loaded again";
            EXPECT_TRUE(screen.viewable());
            EXPECT_FALSE(screen.has_input_focus()) << "the page loaded again took the focus";
        } else {
            // The page comes back behind the hidden window, whose start leaves it in the tray.
            ASSERT_TRUE(screen.request_close());
            ASSERT_TRUE(wait_until([&] { return !screen.viewable(); }, kPatience)) << "the window did not go to the tray";
            ASSERT_TRUE(testing::kill_page_process(launcher, kPatience));
            EXPECT_TRUE(wait_until([&] { return said("started") == 2; }, kPatience))
                << "the page was not loaded again behind the hidden window";
            EXPECT_FALSE(screen.viewable()) << "the page loaded again brought the window out of the tray";

            ASSERT_TRUE(activate_tray_icon(launcher));
            EXPECT_TRUE(wait_until([&] { return screen.viewable(); }, kPatience));
            EXPECT_EQ(said("loaded"), 2) << "showing the window loaded the page once more";
        }

        if (::testing::Test::HasFailure()) {
            for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
        }
    }
}

// What the page of the game-window test says of itself, and the orders it takes: it reports to
// this test with its state ten times a second and gets at most one order back each time
// ({"on_launch": choice}, {"launch": profile id} or {"kill": true}).
class GamePage {
public:
    struct State {
        bool entered = false;
        std::optional<bool> tray_shown;
        std::string on_launch;  // as the launcher last answered a change of it
        int running = 0;        // games in the launcher's table
        int page_running = 0;   // games the page holds for running: it heard of no end of them
        std::string instance;
        std::string dialogs;  // the text of every open dialog
        int reports = 0;      // how many times the page has reported
    };

    TestResponse answer(const RecordedRequest& request) {
        auto said = parse_json(request.body);
        if (!said || !said->is_object()) return TestResponse::json(R"({"error":"not JSON"})", 400);
        std::lock_guard lock(lock_);
        state_.entered = said->value("entered", false);
        const Json& tray = (*said)["trayShown"];
        state_.tray_shown = tray.is_boolean() ? std::optional<bool>(tray.get<bool>()) : std::nullopt;
        state_.on_launch = said->value("onLaunch", "");
        state_.running = said->value("running", 0);
        state_.page_running = said->value("pageRunning", 0);
        state_.instance = said->value("instance", "");
        state_.dialogs = said->value("dialogs", "");
        ++state_.reports;
        if (orders_.empty()) return TestResponse::json("{}");
        Json order = std::move(orders_.front());
        orders_.pop_front();
        return TestResponse::json(order.dump());
    }

    void order(Json order) {
        std::lock_guard lock(lock_);
        orders_.push_back(std::move(order));
    }

    State state() const {
        std::lock_guard lock(lock_);
        return state_;
    }

private:
    mutable std::mutex lock_;
    State state_;
    std::deque<Json> orders_;
};

// Marks the page for the rig's handle on its stores, goes on without a Vorn account, and reports
// to the test ten times a second, carrying out the orders it gets back.
constexpr std::string_view kGamePageScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  let entered = false;
  let instance = "";
  let onLaunch = "";
  let busy = false;
  const tick = async () => {
    const rig = window.__vornRig;
    if (rig && !entered && rig.stores.authStore.status === "signed_out") {
      await rig.stores.authStore.continueOffline();
      entered = true;
    }
    const dialogs = [...document.querySelectorAll("[role=dialog]")].map((d) => d.innerText).join("\n");
    const said = {
      entered,
      trayShown: rig ? rig.stores.appStore.trayShown : null,
      onLaunch,
      running: rig ? (await rig.api.gamesRunning()).length : 0,
      pageRunning: rig ? rig.stores.gameStore.running.length : 0,
      instance,
      dialogs,
    };
    const order = await (await fetch("@ASK@", { method: "POST", body: JSON.stringify(said) })).json();
    if (order.on_launch) {
      const settings = { ...rig.stores.settingsStore.value, on_launch: order.on_launch };
      onLaunch = (await rig.api.settingsSet(settings)).on_launch;
    }
    if (order.launch) instance = await rig.api.gameLaunch(order.launch);
    if (order.kill) await rig.api.gameKill(instance);
  };
  const loop = async () => {
    if (!busy) {
      busy = true;
      try {
        await tick();
      } catch (error) {
        console.error("[game page]", error);
      }
      busy = false;
    }
    setTimeout(loop, 100);
  };
  loop();
})();
)JS";

// The window at a game's start and end, in mock mode. With a tray, "Hide until the game exits"
// hides the window while the game runs and brings it back at the end; "Close to the tray" leaves it
// in the tray after the game, crashed or not, and the tray's icon brings it back (with the crash
// dialog the page opened meanwhile). The tray's menu reads the same while a game runs. Where no
// tray shows the icon, the window stays within reach while the game runs and comes back, focused,
// at the end.
TEST(LauncherWindow, TheWindowAtAGamesEndFollowsTheChoiceForItsStart) {
    struct Case {
        const char* label;
        bool tray;
        const char* on_launch;
        const char* profile_id;
        const char* profile_name;  // a name with "crash" in it makes the mock game crash
        bool crashes;
        bool comes_back;  // by itself, at the game's end
    };
    const Case cases[] = {
        {"hidden until the game exits", true, "hide", "plain", "Survival", false, true},
        {"closed to the tray", true, "close", "plain", "Survival", false, false},
        {"closed to the tray, and a crash", true, "close", "crash1", "Crash with a tray", true, false},
        {"no tray, hidden: the window stays in reach", false, "hide", "plain", "Survival", false, true},
        {"no tray, closed, and a crash", false, "close", "crash2", "Crash without a tray", true, true},
    };
    TempDir home;
    const fs::path app_dir = prepare_first_start(home);
    testing::write_file(app_dir / "accounts.json",
                        Json::array({{{"uuid", "8667ba71b85a4004af54457a9734eed7"}, {"name", "Steve"},
                                      {"skin_url", nullptr}, {"added_at", 1760000000}, {"needs_reauth", false},
                                      {"mock", true}}})
                            .dump());
    // A launcher in mock mode keeps its profiles apart from the real ones.
    for (const auto& c : cases) {
        testing::write_file(app_dir / "mock" / "profiles" / (std::string(c.profile_id) + ".json"),
                            Json{{"id", c.profile_id}, {"name", c.profile_name}, {"created_at", 1}}.dump());
    }

    GamePage page;
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kGamePageScript), {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) { return page.answer(request); });
    testing::serve_page(*site, kDriverPath);

    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    XWindowProbe screen(kTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());
    const auto item = watcher.wait_for_item(kPatience);
    ASSERT_TRUE(item);
    ASSERT_TRUE(wait_until([&] { return page.state().entered && screen.viewable(); }, kPatience));
    testing::wait_past_the_delayed_show(std::chrono::steady_clock::now());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        watcher.set_host_registered(c.tray);
        ASSERT_TRUE(wait_until([&] { return page.state().tray_shown == c.tray; }, kPatience));
        page.order(Json{{"on_launch", c.on_launch}});
        ASSERT_TRUE(wait_until([&] { return page.state().on_launch == c.on_launch; }, kPatience));
        const std::string before = page.state().instance;
        page.order(Json{{"launch", c.profile_id}});
        ASSERT_TRUE(wait_until([&] { return page.state().instance != before; }, kJourneyPatience)) << "no launch";
        if (c.tray) {
            EXPECT_TRUE(wait_until([&] { return !screen.viewable(); }, kPatience)) << "the window was not hidden";
            std::vector<std::string> labels;
            for (const auto& [id, label] : testing::tray_menu_items(item->service)) labels.push_back(label);
            EXPECT_EQ(labels, (std::vector<std::string>{"Open Vorn", "Quit Vorn"}));
        } else {
            EXPECT_TRUE(screen.viewable()) << "the window went out of reach";
        }
        if (!c.crashes) {
            // Elsewhere while the game runs, so that coming back shows in the focus too.
            if (!c.tray) screen.drop_input_focus();
            page.order(Json{{"kill", true}});
        }
        // The page has heard of the end, and has reported a few times since: whatever the end
        // does to the window has been done by then.
        ASSERT_TRUE(wait_until([&] { return page.state().running == 0 && page.state().page_running == 0; },
                               kPatience))
            << "the game did not end";
        const int ended_at = page.state().reports;
        ASSERT_TRUE(wait_until([&] { return page.state().reports >= ended_at + 3; }, kPatience));
        if (c.comes_back) {
            EXPECT_TRUE(wait_until([&] { return screen.viewable() && screen.has_input_focus(); }, kPatience))
                << "the window did not come back at the game's end";
        } else {
            EXPECT_FALSE(screen.viewable()) << "the window came out of the tray at the game's end";
            ASSERT_TRUE(activate_tray_icon(launcher));
            EXPECT_TRUE(wait_until([&] { return screen.viewable(); }, kPatience)) << "the tray did not bring it back";
        }
        if (c.crashes) {
            const std::string crashed = fmt::format("{} exited with code", c.profile_name);
            EXPECT_TRUE(wait_until([&] { return page.state().dialogs.find(crashed) != std::string::npos; }, kPatience))
                << page.state().dialogs;
        }
    }

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

}  // namespace
}  // namespace vorn
