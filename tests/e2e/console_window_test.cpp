// The game console in the launcher's own window, in the engine the window uses (WebKitGTK): while
// the view follows a flood of game output, the newest line sits at the view's bottom edge, with only
// the list's padding under it, whatever the lines' length; it stays there when the window or the
// interface's size changes the view's own size, and a window widened during a flood never shows an
// empty console; a reader who has scrolled up keeps the row they read through the same changes. The
// launcher runs in mock mode inside
// Xvfb and loads its page from a loopback site of this test (a development run's page address),
// which adds a driver script to the page. The driver hands the page the game's lines through the
// bridge's own delivery, as the launcher hands them over, so no game needs to run; it reads what
// the view shows after each frame and reports it here.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "json/json_doc.h"
#include "launcher_window_rig.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "x_window_probe.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::RecordedRequest;
using testing::TempDir;
using testing::TestResponse;
using testing::TestServer;
using testing::XWindowProbe;
using namespace std::chrono_literals;

constexpr const char* kTitle = testing::kLauncherTitle;
constexpr const char* kDriverPath = "/__console/driver.js";
constexpr const char* kReportPath = "/__console";
// Generous: every frame goes through a software-rendered web view on a machine that runs the other
// test suites beside it.
constexpr auto kPatience = 360s;
// The list's room below its last row, inside the scroller.
constexpr double kListPaddingPx = 8;
// How far the newest line's bottom may lie from the padding's top: the engines lay lines out at a
// fraction of a pixel.
constexpr double kBandTolerancePx = 1;
// How far a scrolled-up reader's row may move on screen through a change of size: the rows above
// it not drawn are placed by their estimate, which the engine's layout meets within its rounding.
constexpr double kReaderRowTolerancePx = 2;
// The window's sizes: as the launcher opens, shorter, and at its narrowest.
constexpr int kWide = 1280;
constexpr int kTall = 800;
constexpr int kNarrow = 1024;
constexpr int kShort = 680;

// Goes on without a Vorn account, opens the console on a game of its own, and floods it: for each
// kind of line, batches ten times a second, as the launcher passes a game's output on. After each
// flood, once the console has drawn its last line and the view has held still for a few frames, it
// reports what the view shows, read in a task after the frame was drawn.
constexpr std::string_view kDriverScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const PADDING_PX = @PADDING@;
  const INSTANCE = "console-flood";
  const BATCHES = 20;
  const EVERY_MS = 100;
  // Readings in a row that must agree before the view counts as settled, and the most frames waited.
  const STILL_FRAMES = 3;
  const MOST_FRAMES = 600;
  const FLOODS = [
    { name: "2,000-character lines", width: 2000, perBatch: 10 },
    { name: "200-character lines", width: 200, perBatch: 100 },
    { name: "short lines", width: 0, perBatch: 100 },
  ];
  const say = (said) => fetch("@REPORT@", { method: "POST", body: JSON.stringify(said) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let seq = 0;
  const lineOf = (flood) => {
    const head = `flood ${String(seq).padStart(7, "0")} `;
    return { stream: "out", text: flood.width ? head.padEnd(flood.width, "x") : head + "done", seq: seq++ };
  };
  const scroller = () => document.querySelector("[data-testid=console-lines]");
  const read = () => {
    const view = scroller();
    const box = view.getBoundingClientRect();
    // The row the user sees at the view's bottom edge, just above the list's padding.
    const hit = document.elementsFromPoint(box.left + 24, box.bottom - PADDING_PX - 2).find((e) => e.closest(".console-row"));
    const row = hit?.closest(".console-row") ?? null;
    const rows = view.querySelectorAll(".console-row");
    const newest = rows[rows.length - 1] ?? null;
    const chip = [...(view.closest("section")?.querySelectorAll("header button") ?? [])].some((b) => b.textContent.trim() === "Follow");
    return {
      bottomRow: row ? row.textContent.slice(0, 14) : null,
      bottomBand: row ? box.bottom - row.getBoundingClientRect().bottom : null,
      newest: newest ? newest.textContent.slice(0, 14) : null,
      newestBand: newest ? box.bottom - newest.getBoundingClientRect().bottom : null,
      fromEnd: view.scrollHeight - view.scrollTop - view.clientHeight,
      chip,
    };
  };
  // Whether a row lies in the view while the console has rows: a frame without one shows the user
  // an empty console in the middle of a game's output.
  const rowInView = () => {
    const view = scroller();
    const box = view.getBoundingClientRect();
    const rows = [...view.querySelectorAll(".console-row")];
    const gap = rows.length ? box.bottom - rows[rows.length - 1].getBoundingClientRect().bottom : null;
    const seen = rows.some((row) => {
      const at = row.getBoundingClientRect();
      return at.bottom > box.top && at.top < box.bottom - PADDING_PX;
    });
    return { rows: rows.length, seen, gap, at: [innerWidth, innerHeight], top: view.scrollTop, height: view.scrollHeight };
  };
  const flood = async (kind, duringBatch) => {
    let last;
    for (let batch = 0; batch < BATCHES; batch += 1) {
      await duringBatch?.(batch);
      const lines = Array.from({ length: kind.perBatch }, () => lineOf(kind));
      last = lines[lines.length - 1].text.slice(0, 14);
      window.__VORN_IPC__._deliver({ event: "game://log", payload: { instance_id: INSTANCE, lines } });
      await sleep(EVERY_MS);
    }
    return last;
  };
  // Waits until the view holds still with the given newest line, and reads it.
  const settle = async (last) => {
    let reading = read();
    let still = 0;
    for (let frame = 0; frame < MOST_FRAMES && still < STILL_FRAMES; frame += 1) {
      await afterFrame();
      const next = read();
      still = next.newest === last && JSON.stringify(next) === JSON.stringify(reading) ? still + 1 : 0;
      reading = next;
    }
    return { last, settled: still >= STILL_FRAMES, ...reading, window: [innerWidth, innerHeight] };
  };
  // Asks the test for a new window size, as a user's drag of the window's edge gives one.
  const askSize = (width, height) => say({ resize: [width, height] });
  const sized = async (width, height) => {
    for (let frame = 0; frame < MOST_FRAMES && (innerWidth !== width || innerHeight !== height); frame += 1) await afterFrame();
    if (innerWidth !== width || innerHeight !== height) throw new Error(`the window stayed ${innerWidth}x${innerHeight}, not ${width}x${height}`);
  };
  const resize = async (width, height) => {
    await askSize(width, height);
    await sized(width, height);
  };
  (async () => {
    let rig;
    while (!(rig = window.__vornRig) || rig.stores.authStore.status === "loading") await sleep(50);
    if (rig.stores.authStore.status === "signed_out") await rig.stores.authStore.continueOffline();
    await resize(@WIDE@, @TALL@);
    rig.stores.gameStore.showConsole(INSTANCE);
    while (!scroller()) await afterFrame();
    for (const kind of FLOODS) {
      const last = await flood(kind);
      await say({ flood: kind.name, ...(await settle(last)) });
    }
    // The game writes nothing more: the view's own height changes, by the window's and by the
    // interface's size, and the view stays at its end.
    const quiet = read().newest;
    await resize(@WIDE@, @SHORT@);
    await say({ step: "window made shorter", ...(await settle(quiet)) });
    await resize(@WIDE@, @TALL@);
    await settle(quiet);
    rig.stores.settingsStore.update({ ui_scale: 130 });
    await say({ step: "interface at 130 %", ...(await settle(quiet)) });
    rig.stores.settingsStore.update({ ui_scale: 100 });
    await settle(quiet);
    // Widened in the middle of a flood of long lines measured at the narrow width: every frame from
    // the widening on shows rows.
    await resize(@NARROW@, @SHORT@);
    const frames = { watched: 0, empty: 0, widestGap: 0, firstEmpty: null };
    let watching = false;
    const watch = async () => {
      while (watching) {
        await afterFrame();
        const seen = rowInView();
        frames.watched += 1;
        if (seen.rows > 0 && !seen.seen) {
          frames.empty += 1;
          frames.firstEmpty ??= { frame: frames.watched, ...seen };
        }
        frames.widestGap = Math.max(frames.widestGap, seen.gap ?? 0);
      }
    };
    let watched;
    const last = await flood(FLOODS[0], async (batch) => {
      if (batch !== BATCHES / 2) return;
      await askSize(@WIDE@, @TALL@);
      watching = true;
      watched = watch();
    });
    await sized(@WIDE@, @TALL@);
    const reading = await settle(last);
    watching = false;
    await watched;
    await say({ step: "widened during a flood", ...reading, frames });
    await say({ done: true });
  })().catch((error) => say({ failed: String(error) }));
})();
)JS";

// A reader who scrolled up in a long game's output: the console gets lines of 2,000 characters, the
// game ends, the reader scrolls up into the middle with the view's top just inside a row, and then
// the window becomes narrower, wider and shorter and the interface larger and smaller again. After
// each change, once the view has held still, it reports the row under the view's top and how far
// that row's top lies above the view's top, read from what the engine laid out.
constexpr std::string_view kScrolledUpReaderScript = R"JS(
window.__VORN_RIG__ = true;
(() => {
  const INSTANCE = "console-reader";
  const BATCHES = 20;
  const PER_BATCH = 10;
  const EVERY_MS = 100;
  // How far into its row the reader's view starts: within the row's first line at every width.
  const INTO_ROW_PX = 6;
  const STILL_FRAMES = 3;
  const MOST_FRAMES = 600;
  const say = (said) => fetch("@REPORT@", { method: "POST", body: JSON.stringify(said) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const scroller = () => document.querySelector("[data-testid=console-lines]");
  // The row drawn under the view's top edge and the distance from its top down to the edge.
  const underTop = () => {
    const view = scroller();
    const box = view.getBoundingClientRect();
    const hit = document.elementsFromPoint(box.left + 24, box.top + 1).find((e) => e.closest(".console-row"));
    const row = hit?.closest(".console-row") ?? null;
    const chip = [...(view.closest("section")?.querySelectorAll("header button") ?? [])].some((b) => b.textContent.trim() === "Follow");
    return {
      row: row ? row.textContent.slice(0, 14) : null,
      into: row ? box.top - row.getBoundingClientRect().top : null,
      fromEnd: view.scrollHeight - view.scrollTop - view.clientHeight,
      chip,
    };
  };
  const settle = async () => {
    let reading = underTop();
    let still = 0;
    for (let frame = 0; frame < MOST_FRAMES && still < STILL_FRAMES; frame += 1) {
      await afterFrame();
      const next = underTop();
      still = JSON.stringify(next) === JSON.stringify(reading) ? still + 1 : 0;
      reading = next;
    }
    return { settled: still >= STILL_FRAMES, ...reading, window: [innerWidth, innerHeight] };
  };
  const resize = async (width, height) => {
    await say({ resize: [width, height] });
    for (let frame = 0; frame < MOST_FRAMES && (innerWidth !== width || innerHeight !== height); frame += 1) await afterFrame();
    if (innerWidth !== width || innerHeight !== height) throw new Error(`the window stayed ${innerWidth}x${innerHeight}, not ${width}x${height}`);
  };
  (async () => {
    let rig;
    while (!(rig = window.__vornRig) || rig.stores.authStore.status === "loading") await sleep(50);
    if (rig.stores.authStore.status === "signed_out") await rig.stores.authStore.continueOffline();
    await resize(@WIDE@, @TALL@);
    rig.stores.gameStore.showConsole(INSTANCE);
    while (!scroller()) await afterFrame();
    let seq = 0;
    for (let batch = 0; batch < BATCHES; batch += 1) {
      const lines = Array.from({ length: PER_BATCH }, () => {
        const text = `reader ${String(seq).padStart(6, "0")} `.padEnd(2000, "x");
        return { stream: "out", text, seq: seq++ };
      });
      window.__VORN_IPC__._deliver({ event: "game://log", payload: { instance_id: INSTANCE, lines } });
      await sleep(EVERY_MS);
    }
    await settle();
    // Up into the middle, as a reader scrolls back; then the view's top just inside the row there.
    const view = scroller();
    view.scrollTop = view.scrollHeight / 2;
    await settle();
    view.scrollTop -= underTop().into - INTO_ROW_PX;
    await say({ step: "scrolled up", ...(await settle()) });
    const steps = [
      ["window narrower", () => resize(@NARROW@, @TALL@)],
      ["window wider again", () => resize(@WIDE@, @TALL@)],
      ["window shorter", () => resize(@WIDE@, @SHORT@)],
      ["window taller again", () => resize(@WIDE@, @TALL@)],
      ["interface at 130 %", () => rig.stores.settingsStore.update({ ui_scale: 130 })],
      ["window narrower at 130 %", () => resize(@NARROW@, @TALL@)],
      ["interface at 100 %", () => rig.stores.settingsStore.update({ ui_scale: 100 })],
      ["window wider at 100 %", () => resize(@WIDE@, @TALL@)],
    ];
    for (const [step, change] of steps) {
      await change();
      await say({ step, ...(await settle()) });
    }
    await say({ done: true });
  })().catch((error) => say({ failed: String(error) }));
})();
)JS";

// What the driver reported: one reading per flood, then the end (or why it stopped).
class Readings {
public:
    TestResponse take(const RecordedRequest& request) {
        auto said = parse_json(request.body);
        if (!said || !said->is_object()) return TestResponse::json(R"({"error":"not JSON"})", 400);
        if (said->contains("resize")) {
            const auto& size = (*said)["resize"];
            const bool resized = resize_ && size.is_array() && size.size() == 2 &&
                                 resize_(size[0].get<int>(), size[1].get<int>());
            return resized ? TestResponse::json("{}") : TestResponse::json(R"({"error":"no window"})", 500);
        }
        std::lock_guard lock(lock_);
        if (said->contains("failed")) failure_ = said->value("failed", "");
        else if (said->value("done", false)) done_ = true;
        else if (said->contains("step")) steps_.push_back(*said);
        else floods_.push_back(*said);
        changed_.notify_all();
        return TestResponse::json("{}");
    }

    // How the driver's requests for a new window size are carried out.
    void on_resize(std::function<bool(int, int)> resize) { resize_ = std::move(resize); }

    struct Outcome {
        bool done = false;
        std::string failure;
        std::vector<Json> floods;
        std::vector<Json> steps;
    };
    Outcome wait() {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, kPatience, [&] { return done_ || !failure_.empty(); });
        return {done_, failure_, floods_, steps_};
    }

private:
    std::function<bool(int, int)> resize_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string failure_;
    std::vector<Json> floods_;
    std::vector<Json> steps_;
};

// The launcher in mock mode, its page from the loopback site with the given driver script in it,
// until the driver is done or stopped. The driver's marks (@REPORT@, @PADDING@, the window's
// sizes) are filled in here.
struct DrivenWindow {
    Readings::Outcome outcome;
    bool viewable = false;
    std::vector<std::string> launcher_errors;
};

DrivenWindow drive_console_window(std::string_view script) {
    TempDir home;
    testing::prepare_first_start(home);

    Readings readings;
    auto site = TestServer::start_http();
    testing::serve_driver(*site, kDriverPath, std::string(script),
                          {{"@PADDING@", fmt::format("{}", kListPaddingPx)},
                           {"@REPORT@", kReportPath},
                           {"@WIDE@", fmt::format("{}", kWide)},
                           {"@NARROW@", fmt::format("{}", kNarrow)},
                           {"@TALL@", fmt::format("{}", kTall)},
                           {"@SHORT@", fmt::format("{}", kShort)}});
    site->route("POST", kReportPath, [&](const RecordedRequest& request) { return readings.take(request); });
    testing::serve_page(*site, kDriverPath);

    XWindowProbe screen(kTitle);
    readings.on_resize([&screen](int width, int height) { return screen.resize(width, height); });
    auto launcher = testing::start_mock_launcher(home, *site);
    DrivenWindow driven;
    if (!launcher->started()) {
        driven.outcome.failure = "the launcher did not start";
        return driven;
    }
    driven.outcome = readings.wait();
    driven.viewable = screen.viewable();
    driven.launcher_errors = launcher->error_lines();
    return driven;
}

TEST(ConsoleWindow, TheNewestLineEndsAtTheViewsBottomWhileTheViewFollowsAFlood) {
    const auto driven = drive_console_window(kDriverScript);
    const auto& outcome = driven.outcome;
    ASSERT_TRUE(outcome.failure.empty()) << "the driver stopped: " << outcome.failure;
    ASSERT_TRUE(outcome.done) << "the floods did not end in time; readings so far: " << Json(outcome.floods).dump();
    EXPECT_TRUE(driven.viewable) << "the readings came from a window not on the screen";
    ASSERT_EQ(outcome.floods.size(), 3u);
    // What the user sees: the newest line is the row at the view's bottom edge, with only the
    // list's padding under it, and the view is at the end.
    const auto at_the_end = [](const Json& reading) {
        EXPECT_TRUE(reading.value("settled", false)) << "the view never held still";
        EXPECT_EQ(reading.value("bottomRow", Json()), reading.value("last", Json())) << "the newest line is not in view";
        const Json band = reading.value("bottomBand", Json());
        ASSERT_TRUE(band.is_number()) << "no row at the view's bottom edge; the newest line ends "
                                      << reading.value("newestBand", Json()).dump() << " px above it";
        EXPECT_NEAR(band.get<double>(), kListPaddingPx, kBandTolerancePx);
        EXPECT_LE(reading.value("fromEnd", 1e9), 1.0);
        EXPECT_FALSE(reading.value("chip", true)) << "the Follow chip shows, though nobody scrolled";
    };
    for (const Json& flood : outcome.floods) {
        SCOPED_TRACE(flood.value("flood", "") + ": " + flood.dump());
        at_the_end(flood);
    }
    ASSERT_EQ(outcome.steps.size(), 3u);
    for (const Json& step : outcome.steps) {
        SCOPED_TRACE(step.value("step", "") + ": " + step.dump());
        at_the_end(step);
    }
    const Json frames = outcome.steps.back().value("frames", Json::object());
    EXPECT_GT(frames.value("watched", 0), 0);
    EXPECT_EQ(frames.value("empty", -1), 0) << "frames without a row in view after the window was widened: " << frames.dump();

    if (::testing::Test::HasFailure()) {
        for (const auto& line : driven.launcher_errors) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// The reader keeps their row: the same row under the view's top, at the same distance, after every
// change of the window's and the interface's size, and the view still does not follow.
TEST(ConsoleWindow, AReaderWhoScrolledUpKeepsTheRowUnderTheViewsTopThroughEveryChangeOfSize) {
    const auto driven = drive_console_window(kScrolledUpReaderScript);
    const auto& outcome = driven.outcome;
    ASSERT_TRUE(outcome.failure.empty()) << "the driver stopped: " << outcome.failure;
    ASSERT_TRUE(outcome.done) << "the steps did not end in time; readings so far: " << Json(outcome.steps).dump();
    EXPECT_TRUE(driven.viewable) << "the readings came from a window not on the screen";
    ASSERT_GE(outcome.steps.size(), 2u);
    const Json& start = outcome.steps.front();
    ASSERT_TRUE(start.value("row", Json()).is_string()) << "no row under the view's top: " << start.dump();
    EXPECT_TRUE(start.value("chip", false)) << "scrolled up, yet the view still follows: " << start.dump();
    EXPECT_GT(start.value("fromEnd", 0.0), 1000.0) << start.dump();
    for (const Json& step : outcome.steps) {
        SCOPED_TRACE(step.value("step", "") + ": " + step.dump());
        EXPECT_TRUE(step.value("settled", false)) << "the view never held still";
        EXPECT_EQ(step.value("row", Json()), start.value("row", Json())) << "another row lies under the view's top";
        const Json into = step.value("into", Json());
        ASSERT_TRUE(into.is_number());
        EXPECT_NEAR(into.get<double>(), start.value("into", 0.0), kReaderRowTolerancePx);
        EXPECT_TRUE(step.value("chip", false)) << "the view went back to following";
    }
    if (::testing::Test::HasFailure()) {
        for (const auto& line : driven.launcher_errors) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

}  // namespace
}  // namespace vorn
