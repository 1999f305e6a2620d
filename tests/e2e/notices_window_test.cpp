// Kept notices in the launcher's own window, in the engine the window uses (WebKitGTK), at the
// window's usual size and at its smallest: what one start set aside is one notice that fits the
// window with its title and close button in reach, and neither it nor a kept toast lies over an
// open dialog's buttons (the profile editor's own row among them, when a refused Verify files
// shortens it), nor over the buttons of the sign-in form and the Microsoft gate, the
// screens an offline start with its accounts set aside leads through. A newcomer's first click on
// the gate's button, made as soon as the window draws it, is not lost to the privacy prompt.
// The launcher runs inside Xvfb with files set aside before it starts, and loads its page from a
// loopback site of this test (a development run's page address), which adds a driver script to
// the page. The driver reads what the window shows and asks this test to size the window, to
// click and to take the screenshots kept beside the test's output.

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "json/json_doc.h"
#include "launcher_window_rig.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "x_input.h"
#include "x_window_probe.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::RecordedRequest;
using testing::TempDir;
using testing::TestResponse;
using testing::TestServer;
using testing::XInput;
using testing::XWindowProbe;
using namespace std::chrono_literals;

constexpr const char* kTitle = testing::kLauncherTitle;
constexpr const char* kDriverPath = "/__notices/driver.js";
constexpr const char* kAskPath = "/__notices";
// How long one step of a driver may take: every frame goes through a software-rendered web view on
// a machine that runs the other test suites beside it. Each ask of the driver is progress and
// starts the patience again, so a busy machine is waited for however long the whole takes, and a
// driver stuck on one step is not.
constexpr auto kPatience = 240s;
constexpr auto kShotPatience = 60s;

// For each size: waits for the window to have it, reads the notice (first over the sign-in screen),
// goes on offline, opens a dialog while a failure is kept as a toast (as a failed Verify files is), and
// reads which of the dialog's buttons a point at its middle reaches. Reports each reading.
constexpr std::string_view kDriverScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const SIZES = [[1280, 800], [1024, 680]];
  const ask = async (said) => (await fetch("@ASK@", { method: "POST", body: JSON.stringify(said) })).json();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const settle = async () => {
    let last = "";
    for (let still = 0, frame = 0; still < 5 && frame < 600; frame += 1) {
      await afterFrame();
      const now = JSON.stringify([...document.querySelectorAll("[data-toast], [role=dialog]")].map((e) => e.getBoundingClientRect()));
      still = now === last ? still + 1 : 0;
      last = now;
    }
  };
  const rectOf = (element) => {
    const { top, bottom, left, right } = element.getBoundingClientRect();
    return { top, bottom, left, right };
  };
  // Whether a click at the middle of `element` would reach it rather than something over it.
  const reachable = (element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  };
  const readNotices = (paths) => {
    const toasts = [...document.querySelectorAll("[data-toast]")];
    const first = toasts[0] ?? null;
    const close = first?.querySelector("button[aria-label=Dismiss]") ?? null;
    const text = toasts.map((toast) => toast.textContent).join("\n");
    return {
      window: [innerWidth, innerHeight],
      toasts: toasts.length,
      titles: toasts.map((toast) => toast.querySelector(".font-semibold")?.textContent ?? ""),
      stack: first ? rectOf(first.parentElement) : null,
      firstTitleInView: first ? first.getBoundingClientRect().top >= 0 : false,
      closeReachable: close ? reachable(close) : false,
      pathsTold: paths.map((path) => text.split(path).length - 1),
    };
  };
  const readDialog = () => {
    const dialog = document.querySelector("[role=dialog]");
    const buttons = dialog ? [...dialog.querySelectorAll("button")] : [];
    return {
      window: [innerWidth, innerHeight],
      dialog: dialog ? rectOf(dialog) : null,
      buttons: buttons.map((button) => ({ label: button.textContent.trim() || button.getAttribute("aria-label"), reachable: reachable(button) })),
      // The toast the dialog's action answered, newest, is read beside the dialog.
      newestReachable: [...document.querySelectorAll("[data-toast] button[aria-label=Dismiss]")].slice(-1).map(reachable)[0] ?? false,
    };
  };
  // The profile editor's actions and its Cancel and Save, wherever the dialog has them: each in
  // the window and reached by a click at its middle.
  const EDITOR_BUTTONS = ["Open folder", "Verify files", "Duplicate", "Cancel", "Save"];
  const readEditor = () => {
    const dialog = document.querySelector("[role=dialog]");
    const buttons = dialog ? [...dialog.querySelectorAll("button")] : [];
    return {
      window: [innerWidth, innerHeight],
      dialog: dialog ? rectOf(dialog) : null,
      buttons: EDITOR_BUTTONS.map((label) => {
        const button = buttons.find((b) => b.textContent.trim() === label);
        return button
          ? { label, found: true, reachable: reachable(button), bottom: button.getBoundingClientRect().bottom }
          : { label, found: false };
      }),
    };
  };
  (async () => {
    let rig;
    while (!(rig = window.__vornRig) || rig.stores.authStore.status === "loading") await sleep(50);
    const { paths } = await ask({ action: "hello" });
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      await ask({ action: "size", width, height });
      while (innerWidth !== width || innerHeight !== height) await afterFrame();
      while (!document.querySelector("[data-toast]")) await afterFrame();
      await settle();
      await ask({ action: "reading", what: "notices", size, ...readNotices(paths) });
      await ask({ action: "shot", name: `notices-${size}` });
      if (rig.stores.authStore.status === "signed_out") {
        await rig.stores.authStore.continueOffline();
        // Mock mode offers a Microsoft account first; the dialog is opened over the Launchpad.
        rig.stores.mcAccountsStore.gateSkipped = true;
        while (!document.getElementById("main")) await afterFrame();
        await ask({ action: "step", what: "the Launchpad" });
      }
      const kept = rig.stores.toastStore.push({
        kind: "error",
        title: "Files not verified",
        body: "Can't reach the Vorn servers (connection failed; no file was checked)",
        timeout: 0,
      });
      const asked = rig.stores.modalStore.confirm({
        title: "Edit profile",
        body: Array.from({ length: 6 }, () => "A dialog with enough to say that its buttons come low in the window.").join(" "),
        confirm: "Verify files",
      });
      while (!document.querySelector("[role=dialog]")) await afterFrame();
      await settle();
      await ask({ action: "reading", what: "dialog", size, ...readDialog() });
      await ask({ action: "shot", name: `dialog-over-notices-${size}` });
      rig.stores.modalStore.closeTop();
      await asked;
      rig.stores.toastStore.dismiss(kept);

      // The Launchpad's profile in its editor, its Verify files refused as a running game has it
      // refused: the kept toast shortens the dialog.
      let options;
      while (!(options = document.querySelector('#main button[aria-label="Profile options"]'))) await afterFrame();
      options.click();
      while (!document.getElementById("profile-editor")) await afterFrame();
      await ask({ action: "step", what: "the editor" });
      const refused = rig.stores.toastStore.error(
        "A game is running from this build - close the game, then use Verify files",
        "Files not verified",
        { keep: true },
      );
      await settle();
      await ask({ action: "reading", what: "editor", size, ...readEditor() });
      await ask({ action: "shot", name: `editor-beside-a-refusal-${size}` });
      rig.stores.modalStore.closeTop();
      while (document.querySelector("[role=dialog]")) await afterFrame();
      rig.stores.toastStore.dismiss(refused);
    }
    await ask({ action: "done" });
  })().catch((error) => ask({ action: "failed", why: String(error && error.stack || error) }));
})();
)JS";

// Answers the driver on the site's thread, one ask at a time; its X connection lives there too.
// Keeps when each ask came, which a failure names.
class NoticeRig {
public:
    NoticeRig(fs::path shots, std::vector<std::string> paths) : shots_(std::move(shots)), paths_(std::move(paths)) {}
    ~NoticeRig() {
        if (display_) XCloseDisplay(display_);
    }

    TestResponse answer(const RecordedRequest& request) {
        auto ask = parse_json(request.body);
        if (!ask || !ask->is_object()) return TestResponse::json(R"({"error":"not JSON"})", 400);
        const std::string action = ask->value("action", "");
        const std::string detail = ask->value("what", ask->value("name", ""));
        note_step(detail.empty() ? action : action + " " + detail);
        if (action == "hello") return TestResponse::json(Json{{"paths", paths_}}.dump());
        if (action == "size") {
            if (!resize(ask->value("width", 0), ask->value("height", 0))) end_with("the window could not be sized");
        } else if (action == "shot") {
            if (auto failed = shoot(ask->value("name", "shot"))) end_with("the screenshot failed: " + *failed);
        } else if (action == "reading") {
            std::lock_guard lock(lock_);
            readings_.push_back(*ask);
        } else if (action == "failed") {
            end_with("the driver stopped: " + ask->value("why", ""));
        } else if (action == "done") {
            std::lock_guard lock(lock_);
            done_ = true;
            changed_.notify_all();
        }
        return TestResponse::json("{}");
    }

    struct Outcome {
        bool done = false;
        std::string failure;
        std::vector<Json> readings;
    };
    Outcome wait() {
        std::unique_lock lock(lock_);
        const auto over = [&] { return done_ || !failure_.empty(); };
        while (!over()) {
            const std::size_t steps = steps_.size();
            if (!changed_.wait_for(lock, kPatience, [&] { return over() || steps_.size() > steps; })) {
                failure_ = fmt::format("the driver took no step for {} s", kPatience.count());
            }
        }
        // Where a loaded machine's time went, whatever the outcome.
        const std::string steps = fmt::format("{}", fmt::join(steps_, ", "));
        std::fprintf(stderr, "the driver's steps, in seconds since the test began: %s\n", steps.c_str());
        return {done_, failure_.empty() ? failure_ : failure_ + "; its steps: " + steps, readings_};
    }

private:
    void note_step(const std::string& step) {
        const auto since = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
        std::lock_guard lock(lock_);
        steps_.push_back(fmt::format("{:.1f} {}", since, step));
        changed_.notify_all();
    }

    void end_with(std::string why) {
        std::lock_guard lock(lock_);
        if (failure_.empty()) failure_ = std::move(why);
        changed_.notify_all();
    }

    XWindowProbe& window() {
        if (!probe_) probe_.emplace(kTitle);
        return *probe_;
    }

    // As a window manager would size it; with none, the window takes the size it is given.
    bool resize(int width, int height) {
        const auto id = window().window();
        if (!id) return false;
        if (!display_) display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        XResizeWindow(display_, *id, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display_);
        return true;
    }

    // Why no picture was taken; none when one was.
    std::optional<std::string> shoot(const std::string& name) {
        auto at = window().geometry();
        if (!at) return "the window is not shown";
        return testing::shoot_window(*at, shots_ / fmt::format("{:02}-{}.png", ++shots_taken_, name), kShotPatience);
    }

    const fs::path shots_;
    const std::vector<std::string> paths_;
    std::optional<XWindowProbe> probe_;
    Display* display_ = nullptr;
    int shots_taken_ = 0;
    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string failure_;
    std::vector<Json> readings_;
    std::vector<std::string> steps_;
};

// What an earlier start set aside and left for the next one to tell: each of `files` (its role,
// its path) lies beside its place as "<name>.set-aside", and the notice file names them all.
// Answers the set-aside paths, in order.
std::vector<std::string> set_aside_before_start(const fs::path& app_dir,
                                                const std::vector<std::pair<std::string, fs::path>>& files) {
    Json kept = Json::array();
    std::vector<std::string> paths;
    for (const auto& [role, file] : files) {
        const fs::path aside = file.string() + ".set-aside";
        testing::write_file(aside, "{}");
        kept.push_back(Json{{"role", role}, {"file", file.string()}, {"set_aside_as", aside.string()}});
        paths.push_back(aside.string());
    }
    testing::write_file(app_dir / "set_aside_notice.json", Json{{"files", kept}}.dump());
    return paths;
}

TEST(NoticesWindow, WhatOneStartSetAsideFitsTheWindowAndNoToastCoversADialogsButtons) {
    TempDir home;
    const fs::path app_dir = testing::prepare_first_start(home);
    // What a start with the accounts and settings open to another account, after a profile was set
    // aside the run before, leaves to tell: three files of one folder, their paths long.
    const std::vector<std::string> paths =
        set_aside_before_start(app_dir, {{"profile", app_dir / "profiles" / "play.json"},
                                         {"settings", app_dir / "settings.json"},
                                         {"accounts", app_dir / "accounts.json"}});

    const fs::path shots = fs::path(VORN_TEST_OUTPUT_DIR) / "notices-window";
    fs::remove_all(shots);
    NoticeRig rig(shots, paths);
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kDriverScript), {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) { return rig.answer(request); });
    testing::serve_page(*site, kDriverPath);

    XWindowProbe screen(kTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());

    const auto outcome = rig.wait();
    ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    ASSERT_TRUE(outcome.done) << "the driver did not end in time; readings so far: " << Json(outcome.readings).dump();
    EXPECT_TRUE(screen.viewable()) << "the readings came from a window not on the screen";

    int notices_read = 0;
    int dialogs_read = 0;
    int editors_read = 0;
    for (const Json& reading : outcome.readings) {
        SCOPED_TRACE(reading.value("what", "") + " at " + reading.value("size", "") + ": " + reading.dump());
        const Json window = reading.value("window", Json::array());
        const double height = window.size() == 2 ? window[1].get<double>() : 0;
        if (reading.value("what", "") == "notices") {
            ++notices_read;
            // One notice says what the three set-asides share, each file's path once.
            EXPECT_EQ(reading.value("toasts", 0), 1);
            EXPECT_EQ(reading.value("titles", Json::array()), Json::array({"3 files were set aside"}));
            EXPECT_EQ(reading.value("pathsTold", Json::array()), Json::array({1, 1, 1}));
            // It fits the window: its title and close button are on screen and a click reaches them.
            const Json stack = reading.value("stack", Json::object());
            EXPECT_GE(stack.value("top", -1.0), 0.0);
            EXPECT_LE(stack.value("bottom", 1e9), height);
            EXPECT_TRUE(reading.value("firstTitleInView", false));
            EXPECT_TRUE(reading.value("closeReachable", false));
        } else if (reading.value("what", "") == "editor") {
            ++editors_read;
            // The profile's actions and Cancel/Save stay in the window and take a click, however
            // short the toasts leave the dialog.
            const Json buttons = reading.value("buttons", Json::array());
            EXPECT_EQ(buttons.size(), 5u);
            for (const Json& button : buttons) {
                const std::string label = button.value("label", "");
                ASSERT_TRUE(button.value("found", false)) << label << " is not in the dialog";
                EXPECT_TRUE(button.value("reachable", false)) << label << " does not take a click";
                EXPECT_LE(button.value("bottom", 1e9), height) << label << " lies below the window";
            }
        } else {
            ++dialogs_read;
            // Every button of the dialog takes a click, and the newest toast stays closable beside it.
            ASSERT_FALSE(reading.value("dialog", Json()).is_null()) << "no dialog was shown";
            const Json buttons = reading.value("buttons", Json::array());
            EXPECT_GE(buttons.size(), 2u);
            for (const Json& button : buttons) {
                EXPECT_TRUE(button.value("reachable", false)) << button.value("label", "") << " lies under a toast";
            }
            EXPECT_TRUE(reading.value("newestReachable", false)) << "the newest toast is out of reach";
            EXPECT_LE(reading.value("dialog", Json::object()).value("bottom", 1e9), height);
        }
    }
    EXPECT_EQ(notices_read, 2);
    EXPECT_EQ(dialogs_read, 2);
    EXPECT_EQ(editors_read, 2);

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// Offline, on the screens whose own buttons are the way on: for each screen and size, the sign-in
// form before and after a sign-in that could not reach the servers, then the Microsoft gate that
// "Continue offline" leads to. Reads whether each of the screen's controls takes a click at its
// middle, lies in the window and clear of the notice, and whether the notice keeps its title, its
// close button and the first lines of its text in view.
constexpr std::string_view kScreensDriverScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const SIZES = [[1280, 800], [1024, 680]];
  const ask = async (said) => (await fetch("@ASK@", { method: "POST", body: JSON.stringify(said) })).json();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const until = async (find) => {
    let found;
    while (!(found = find())) await afterFrame();
    return found;
  };
  const settle = async () => {
    let last = "";
    for (let still = 0, frame = 0; still < 5 && frame < 600; frame += 1) {
      await afterFrame();
      const now = JSON.stringify([...document.querySelectorAll("[data-toast], section, form")].map((e) => e.getBoundingClientRect()));
      still = now === last ? still + 1 : 0;
      last = now;
    }
  };
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text) ?? null;
  const reachable = (element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  };
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const readScreen = (what, size, controls) => {
    const notice = document.querySelector("[data-toast]");
    const stack = notice?.parentElement ?? null;
    const shown = stack?.getBoundingClientRect() ?? null;
    const title = notice?.querySelector(".font-semibold") ?? null;
    const text = title?.nextElementSibling ?? null;
    const close = notice?.querySelector("button[aria-label=Dismiss]") ?? null;
    const lineHeight = text ? parseFloat(getComputedStyle(text).lineHeight) : 0;
    return {
      action: "reading",
      what,
      size,
      window: [innerWidth, innerHeight],
      notice: {
        shown: notice !== null,
        titleInView: title !== null && title.getBoundingClientRect().top >= shown.top,
        closeReachable: close !== null && reachable(close),
        firstLinesInView: text !== null && text.getBoundingClientRect().top + 2 * lineHeight <= shown.bottom,
      },
      controls: Object.entries(controls).map(([label, element]) => {
        if (!element) return { label, found: false };
        const box = element.getBoundingClientRect();
        return {
          label,
          found: true,
          reachable: reachable(element),
          inWindow: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
          clearOfNotice: shown === null || !overlap(box, shown),
        };
      }),
    };
  };
  const atEachSize = async (what, controls) => {
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      await ask({ action: "size", width, height });
      while (innerWidth !== width || innerHeight !== height) await afterFrame();
      await settle();
      await ask(readScreen(what, size, controls()));
      await ask({ action: "shot", name: `${what}-${size}` });
    }
  };
  const fill = (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  (async () => {
    let rig;
    while (!(rig = window.__vornRig) || rig.stores.authStore.status === "loading") await sleep(50);
    await ask({ action: "hello" });
    const password = () => document.querySelector("input[type=password]");
    const signIn = () => document.querySelector("form button[type=submit]");
    await until(() => document.querySelector("[data-toast]") && password());
    // Filled in, as the user has it when reaching for "Sign in", which takes no click before.
    fill(document.querySelector("input[type=email]"), "me@example.com");
    fill(password(), "pw");
    await atEachSize("sign-in", () => ({ password: password(), "Sign in": signIn() }));

    signIn().click();
    const offline = "Continue offline (launch installed builds)";
    await until(() => button(offline));
    await atEachSize("sign-in-failed", () => ({ password: password(), "Sign in": signIn(), [offline]: button(offline) }));

    button(offline).click();
    await until(() => button("Sign in with Microsoft"));
    await atEachSize("gate", () => ({
      "Sign in with Microsoft": button("Sign in with Microsoft"),
      "Skip for now": button("Skip for now"),
    }));
    await ask({ action: "done" });
  })().catch((error) => ask({ action: "failed", why: String(error && error.stack || error) }));
})();
)JS";

TEST(NoticesWindow, TheSignInFormAndTheMicrosoftGateKeepTheirButtonsClearOfTheNotice) {
    TempDir home;
    const fs::path app_dir = testing::prepare_first_start(home);
    // The accounts and the settings set aside, as a start with both open to another account leaves
    // them: offline, the accounts' advice is the only way back to a game.
    set_aside_before_start(app_dir, {{"settings", app_dir / "settings.json"}, {"accounts", app_dir / "accounts.json"}});

    const fs::path shots = fs::path(VORN_TEST_OUTPUT_DIR) / "notices-window-screens";
    fs::remove_all(shots);
    NoticeRig rig(shots, {});
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kScreensDriverScript), {{"@ASK@", kAskPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) { return rig.answer(request); });
    testing::serve_page(*site, kDriverPath);

    XWindowProbe screen(kTitle);
    // The real services at a port nobody answers: the sign-in fails as it does without a network.
    auto started =
        testing::start_mock_launcher(home, *site, {}, {{"VORN_MOCK", "0"}, {"VORN_API_BASE", "http://127.0.0.1:9/v1"}});
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());

    const auto outcome = rig.wait();
    ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    ASSERT_TRUE(outcome.done) << "the driver did not end in time; readings so far: " << Json(outcome.readings).dump();
    EXPECT_TRUE(screen.viewable()) << "the readings came from a window not on the screen";

    std::vector<std::string> read;
    for (const Json& reading : outcome.readings) {
        const std::string where = reading.value("what", "") + " at " + reading.value("size", "");
        SCOPED_TRACE(where + ": " + reading.dump());
        read.push_back(where);
        const Json notice = reading.value("notice", Json::object());
        EXPECT_TRUE(notice.value("shown", false)) << "the notice is gone";
        EXPECT_TRUE(notice.value("titleInView", false));
        EXPECT_TRUE(notice.value("closeReachable", false));
        EXPECT_TRUE(notice.value("firstLinesInView", false)) << "the notice's text is out of view";
        for (const Json& control : reading.value("controls", Json::array())) {
            const std::string label = control.value("label", "");
            ASSERT_TRUE(control.value("found", false)) << label << " is not on the screen";
            EXPECT_TRUE(control.value("reachable", false)) << label << " does not take a click";
            EXPECT_TRUE(control.value("inWindow", false)) << label << " lies outside the window";
            EXPECT_TRUE(control.value("clearOfNotice", false)) << label << " lies under the notice";
        }
    }
    EXPECT_EQ(read, (std::vector<std::string>{"sign-in at 1280x800", "sign-in at 1024x680", "sign-in-failed at 1280x800",
                                              "sign-in-failed at 1024x680", "gate at 1280x800", "gate at 1024x680"}));

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// A newcomer's first minutes in mock mode: signs in, answers the privacy prompt once it is there (as
// a reader would, after a moment), and clicks "Sign in with Microsoft" as soon as the screen shows
// it: the driver names the button's place and colour, and this test clicks there the moment the
// window draws that colour. Reads whether the gate's button was in the page before the prompt was
// answered, whether the prompt ever showed its switches (where a click meant for the gate lands),
// and whether that one click started the Microsoft sign-in.
constexpr std::string_view kGateDriverScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const PROMPT_READING_MS = 400;
  const SIGN_IN_PATIENCE_MS = 20000;
  const ask = async (said, path = "@ASK@") => (await fetch(path, { method: "POST", body: JSON.stringify(said) })).json();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const button = (text, within = document) =>
    [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === text) ?? null;
  (async () => {
    let rig;
    while (!(rig = window.__vornRig) || rig.stores.authStore.status === "loading") await sleep(50);
    await ask({ action: "hello" });
    const { authStore, mcAccountsStore, settingsStore } = rig.stores;
    const answered = () => settingsStore.value?.consent_prompt_answered === true;
    const gateButton = () => button("Sign in with Microsoft");
    const reading = { action: "reading", what: "first click", gateBeforeAnswer: false, switchesShown: false, signInStarted: false };

    let watching = true;
    const user = (async () => {
      let seen = null;
      while (watching) {
        if (gateButton() && !answered()) reading.gateBeforeAnswer = true;
        const prompt = document.querySelector("[role=dialog]");
        if (prompt && button("Save choices", prompt)) reading.switchesShown = true;
        if (prompt && prompt !== seen) {
          seen = prompt;
          await sleep(PROMPT_READING_MS);
          (button("Save choices", prompt) ?? button("Reject all", prompt))?.click();
        }
        await afterFrame();
      }
    })();

    await authStore.login("newbie@example.com", "correct horse battery");
    const target = await (async () => {
      let found;
      while (!(found = gateButton())) await afterFrame();
      return found;
    })();
    const box = target.getBoundingClientRect();
    // In the sRGB bytes the screen holds, whatever colour syntax the style is written in.
    const canvas = Object.assign(document.createElement("canvas"), { width: 1, height: 1 });
    const paint = canvas.getContext("2d");
    paint.fillStyle = getComputedStyle(target).backgroundColor;
    paint.fillRect(0, 0, 1, 1);
    const colour = [...paint.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    const { clicked } = await ask({ x: box.left + Math.min(16, box.width / 4), y: box.top + box.height / 2, colour, scale: devicePixelRatio }, "@CLICK@");
    if (!clicked) throw new Error("the gate's button was never drawn");
    const until = performance.now() + SIGN_IN_PATIENCE_MS;
    while (performance.now() < until && !(reading.signInStarted = mcAccountsStore.signIn !== null || mcAccountsStore.list.length > 0)) await afterFrame();
    watching = false;
    await user;
    await ask(reading);
    await ask({ action: "shot", name: "after-the-first-click" });
    await ask({ action: "done" });
  })().catch((error) => ask({ action: "failed", why: `${error?.kind ?? ""} ${error?.message ?? error}\n${error?.stack ?? ""}` }));
})();
)JS";

constexpr const char* kClickPath = "/__notices/click";
// A drawn colour may differ from the page's by a little rounding.
constexpr int kColourTolerance = 10;
constexpr auto kPixelPoll = 5ms;
// Where the pointer rests before the click, from the window's bottom right corner.
constexpr int kRestInset = 8;

// Clicks where the driver asks once the window shows there the colour the page gave: the user's
// click on a button they have just seen. Runs on the site's thread, where its X connections live.
class ClickOnceDrawn {
public:
    TestResponse answer(const RecordedRequest& request) {
        auto ask = parse_json(request.body);
        if (!ask || !ask->is_object()) return TestResponse::json(R"({"error":"not JSON"})", 400);
        if (!window_) window_.emplace(kTitle);
        if (!input_) input_.emplace();
        const double scale = ask->value("scale", 1.0);
        const int x = static_cast<int>(ask->value("x", 0.0) * scale);
        const int y = static_cast<int>(ask->value("y", 0.0) * scale);
        const auto colour = ask->value("colour", std::vector<int>{});
        if (colour.size() != 3) return TestResponse::json(R"({"error":"no colour"})", 400);
        const auto drawn = [&](std::uint32_t pixel) {
            const int rgb[3] = {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff),
                                static_cast<int>(pixel & 0xff)};
            for (int channel = 0; channel < 3; ++channel) {
                if (std::abs(rgb[channel] - colour[channel]) > kColourTolerance) return false;
            }
            return true;
        };
        // The pointer already rests in the window, away from the button: a press that comes with the
        // pointer's first entry into the window can go unseen by the page.
        if (const auto at = window_->geometry()) {
            input_->move(at->x + at->width - kRestInset, at->y + at->height - kRestInset);
        }
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < give_up) {
            const auto pixel = window_->pixel(x, y);
            const auto at = window_->geometry();
            if (pixel && at && drawn(*pixel)) {
                input_->click(at->x + x, at->y + y);
                return TestResponse::json(R"({"clicked":true})");
            }
            std::this_thread::sleep_for(kPixelPoll);
        }
        return TestResponse::json(R"({"clicked":false})");
    }

private:
    std::optional<XWindowProbe> window_;
    std::optional<XInput> input_;
};

TEST(NoticesWindow, TheFirstClickOnSignInWithMicrosoftStartsTheSignIn) {
    TempDir home;
    const fs::path app_dir = testing::prepare_first_start(home);

    const fs::path shots = fs::path(VORN_TEST_OUTPUT_DIR) / "notices-window-gate";
    fs::remove_all(shots);
    NoticeRig rig(shots, {});
    ClickOnceDrawn clicker;
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(kGateDriverScript),
                          {{"@ASK@", kAskPath}, {"@CLICK@", kClickPath}});
    site->route("POST", kAskPath, [&](const RecordedRequest& request) { return rig.answer(request); });
    site->route("POST", kClickPath, [&](const RecordedRequest& request) { return clicker.answer(request); });
    testing::serve_page(*site, kDriverPath);

    auto keyring = testing::start_keyring(home);
    ASSERT_TRUE(testing::secret_service_on_bus()) << "the test's keyring did not come up";
    XWindowProbe screen(kTitle);
    auto started = testing::start_mock_launcher(home, *site);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());

    const auto outcome = rig.wait();
    ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    ASSERT_TRUE(outcome.done) << "the driver did not end in time; readings so far: " << Json(outcome.readings).dump();
    ASSERT_EQ(outcome.readings.size(), 1u);
    const Json& reading = outcome.readings.front();
    SCOPED_TRACE(reading.dump());
    EXPECT_FALSE(reading.value("gateBeforeAnswer", true))
        << "the gate's button was in the page before the privacy prompt was answered";
    EXPECT_FALSE(reading.value("switchesShown", true)) << "a click meant for the gate opened the prompt's switches";
    EXPECT_TRUE(reading.value("signInStarted", false)) << "the first click on the gate's button was lost";

    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

}  // namespace
}  // namespace vorn
