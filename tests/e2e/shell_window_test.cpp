// The window shell for real: the demo program runs the GTK shell in an X server and on a session
// bus of its own (tests/e2e/with-x-session); the tests drive it through its standard input, a
// second start, the X server and the bus, the way a user and a desktop would.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/app_error.h"
#include "platform/linux/window_cover.h"
#include "demo_rig.h"
#include "page_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "test_status_notifier_watcher.h"
#include "x_file_drag.h"
#include "x_input.h"
#include "x_window_probe.h"

namespace vorn {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Without a stored session the page opens on its sign-in screen, drawn on the page's background.
constexpr std::uint32_t kPageBackground = 0x16171C;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The page's background at the left edge half-way down, and light heading text near the middle:
// what shows is the rendered page, not an empty window. Leaves a
// screenshot of the screen in the test's output folder.
void expect_frame_painted(XWindowProbe& screen, const XWindowProbe::Geometry& at, std::string_view shot_name) {
    const int edge_y = at.height / 2;
    EXPECT_TRUE(eventually([&] { return screen.pixel(4, edge_y) == kPageBackground; }))
        << fmt::format("{:06x}", screen.pixel(4, edge_y).value_or(0));
    EXPECT_TRUE(eventually([&] {
        for (int x = at.width / 2 - 150; x < at.width / 2 + 150; x += 2) {
            for (int y = at.height / 2 - 20; y < at.height / 2 + 80; y += 2) {
                auto colour = screen.pixel(x, y).value_or(0);
                if (((colour >> 8) & 0xFF) > 0xC0) return true;
            }
        }
        return false;
    }));

    const auto shot = std::filesystem::path(VORN_TEST_OUTPUT_DIR) / shot_name;
    ChildProcess import({"import", "-window", "root", shot.string()});
    EXPECT_EQ(import.wait_exit(kPatience), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

// Asks the demo from its input thread, so the answer crosses over from the main thread.
std::optional<bool> ask_visible(ChildProcess& demo) {
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& line : demo.output_lines()) {
            if (line.starts_with("[demo] visible ")) out.push_back(line);
        }
        return out;
    };
    const auto before = answers().size();
    demo.send_line("visible");
    if (!eventually([&] { return answers().size() > before; })) return std::nullopt;
    const auto answer = answers()[before];
    if (answer == "[demo] visible true") return true;
    if (answer == "[demo] visible false") return false;
    return std::nullopt;
}

// A plain HTTP server on loopback serving `site`: an origin other than the page's.
struct LocalSite {
    explicit LocalSite(const TempDir& site)
        : server({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site.path().string(),
                  "0"}) {
        constexpr std::string_view kServing = "Serving HTTP on 127.0.0.1 port ";
        if (auto serving = server.wait_for_line(kServing, kPatience)) {
            const std::string rest = serving->substr(kServing.size());
            url = fmt::format("http://127.0.0.1:{}/", rest.substr(0, rest.find(' ')));
        }
    }
    ChildProcess server;
    std::string url;
};

// An empty page with the bridge and nothing of the launcher's own: its start-up would show the
// window and take the page's one event handler by itself.
struct BarePage {
    BarePage() { std::ofstream(site / "index.html") << "<!doctype html><title>bare</title>"; }
    TempDir site;
    LocalSite server{site};
};

bool saw_call(ChildProcess& demo, std::string_view name) {
    const std::string prefix = fmt::format("[demo] call {} ", name);
    for (const auto& line : demo.output_lines()) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The page

TEST(ShellWindow, StartsHiddenShowingTheEmbeddedPageWithItsBridge) {
    XWindowProbe screen(kTitle);
    ASSERT_TRUE(screen.connected());
    auto demo = start_demo();
    expect_page_ready(*demo);

    auto page = probe(*demo, "page", R"(
        const bridge = Object.getOwnPropertyDescriptor(window, "__VORN_IPC__");
        return {
            href: location.href,
            title: document.title,
            background: getComputedStyle(document.body).backgroundColor,
            bridgeFrozen: Object.isFrozen(bridge.value),
            bridgeReplaceable: bridge.writable || bridge.configurable,
            api: Object.keys(bridge.value).sort(),
            emptySheets: Array.from(document.styleSheets).filter((sheet) => sheet.cssRules.length === 0).length,
        };)");
    EXPECT_EQ(page["value"]["href"], "vorn://app/index.html") << page.dump();
    EXPECT_EQ(page["value"]["title"], "Vorn Client");
    // The inline style of index.html, which applies only through the response's nonce.
    EXPECT_EQ(page["value"]["background"], "rgb(10, 13, 20)");
    EXPECT_EQ(page["value"]["bridgeFrozen"], true);
    EXPECT_EQ(page["value"]["bridgeReplaceable"], false);
    EXPECT_EQ(page["value"]["api"], Json({"invoke", "listen", "onFileDrop", "shell"}));
    // Every style sheet of the page took: served with its type, nothing refused it.
    EXPECT_EQ(page["value"]["emptySheets"], 0);

    EXPECT_FALSE(screen.viewable());
    EXPECT_EQ(ask_visible(*demo), false);
    dump_on_failure(*demo);
}

TEST(ShellWindow, PagePolicyAdmitsOnlyStylesCarryingTheResponseNonce) {
    auto demo = start_demo();
    expect_page_ready(*demo);

    auto result = probe(*demo, "csp", R"(
        const violation = new Promise((resolve) => {
            document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
            setTimeout(() => resolve("none"), 10000);
        });
        const add = (nonce, name) => {
            const style = document.createElement("style");
            if (nonce) style.nonce = nonce;
            style.textContent = `:root { --${name}: 1; }`;
            document.head.append(style);
        };
        add(document.querySelector("style").nonce, "with-nonce");
        add("", "without-nonce");
        const directive = await violation;
        const css = getComputedStyle(document.documentElement);
        return {
            withNonce: css.getPropertyValue("--with-nonce").trim(),
            withoutNonce: css.getPropertyValue("--without-nonce").trim(),
            directive,
        };)");
    EXPECT_EQ(result["value"]["withNonce"], "1") << result.dump();
    EXPECT_EQ(result["value"]["withoutNonce"], "");
    EXPECT_TRUE(result["value"]["directive"].get<std::string>().starts_with("style-src")) << result.dump();
    dump_on_failure(*demo);
}

TEST(ShellWindow, NavigatingTheWindowAwayFromThePageIsRefused) {
    TempDir site;
    std::ofstream(site / "index.html") << "<!doctype html><title>elsewhere</title>";
    LocalSite other(site);
    ASSERT_FALSE(other.url.empty());

    struct Case {
        const char* label;
        std::string url;
    };
    const Case cases[] = {
        {"a page of another origin that answers", other.url + "index.html"},
        {"an address that does not resolve, whose error page would replace ours", "https://example.invalid/elsewhere"},
    };
    auto demo = start_demo();
    expect_page_ready(*demo);
    int marker = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ++marker;
        probe(*demo, fmt::format("leave {}", marker),
              fmt::format("window.marker = {}; location.href = {}; return 0;", marker, Json(c.url).dump()));
        EXPECT_TRUE(demo->wait_for_error_line("[shell] refused to navigate the window to " + c.url, kPatience));
        auto after = probe(*demo, fmt::format("after {}", marker), "return { href: location.href, marker: window.marker };");
        EXPECT_EQ(after["value"], Json({{"href", "vorn://app/index.html"}, {"marker", marker}})) << after.dump();
    }
    dump_on_failure(*demo);
}

TEST(ShellWindow, DevelopmentServerPageGetsTheBridge) {
    TempDir site;
    std::ofstream(site / "index.html") << "<!doctype html><title>dev</title><p>served by the development server</p>";
    LocalSite dev(site);
    ASSERT_FALSE(dev.url.empty());

    auto demo = start_demo({"--page-url=" + dev.url});
    expect_page_ready(*demo);
    auto page = probe(*demo, "dev", R"(return { href: location.href, pong: await __VORN_IPC__.invoke("ping", {}) };)");
    EXPECT_EQ(page["value"], Json({{"href", dev.url}, {"pong", {{"pong", Json::object()}}}})) << page.dump();
    dump_on_failure(*demo);
}

// ---------------------------------------------------------------------------------------------
// The bridge

TEST(ShellWindow, CallsFromThePageAreAnsweredAsTheyWereAnswered) {
    auto demo = start_demo();
    expect_page_ready(*demo);

    struct Case {
        const char* label;
        const char* body;
        Json expected;
    };
    const Case cases[] = {
        {"a command resolves with its answer", R"(return await __VORN_IPC__.invoke("ping", { n: 1, text: "Grüße" });)",
         {{"value", {{"pong", {{"n", 1}, {"text", "Grüße"}}}}}}},
        {"a command without arguments gets an empty object", R"(return await __VORN_IPC__.invoke("ping");)",
         {{"value", {{"pong", Json::object()}}}}},
        {"a rejection arrives as the error object", R"(return await __VORN_IPC__.invoke("fail");)",
         {{"error", app_error_to_json(AppError::invalid("demo failure"))}}},
        {"a rejection may be plain text", R"(return await __VORN_IPC__.invoke("fail_text");)",
         {{"error", "plain failure"}}},
        {"an answer given on another thread arrives", R"(return await __VORN_IPC__.invoke("later");)",
         {{"value", "later"}}},
        {"an answer that is not JSON rejects", R"(return await __VORN_IPC__.invoke("not_json");)",
         {{"error", "The launcher's answer was not JSON"}}},
        {"a call dropped unanswered rejects", R"(return await __VORN_IPC__.invoke("dropped");)",
         {{"error", "The launcher ended the call without an answer"}}},
        {"the page may ask whether the window is maximised", R"(return await __VORN_IPC__.shell("window.is_maximized");)",
         {{"value", false}}},
        {"listening is granted", R"(return await __VORN_IPC__.shell("event.listen", { event: "x" });)",
         {{"value", nullptr}}},
        {"an operation the page is not granted is refused",
         R"(return await __VORN_IPC__.shell("path.resolve_directory", { directory: 1 });)",
         {{"error", "The page may not use the shell operation \"path.resolve_directory\""}}},
        {"emitting events from the page is refused", R"(return await __VORN_IPC__.shell("event.emit", { event: "x" });)",
         {{"error", "The page may not use the shell operation \"event.emit\""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = probe(*demo, c.label, c.body);
        got.erase("probe");
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_FALSE(saw_call(*demo, "path.resolve_directory"));
    EXPECT_FALSE(saw_call(*demo, "event.emit"));
    dump_on_failure(*demo);
}

TEST(ShellWindow, EventsReachThePageIntactAndInOrderEvenBeforeItListens) {
    BarePage bare;
    ASSERT_FALSE(bare.server.url.empty());
    auto demo = start_demo({"--page-url=" + bare.server.url});
    expect_page_ready(*demo);

    const Json payload = {
        {"script", "</script><script>throw 1</script>\"); alert(1); (\""},
        {"quotes", "\"double\" 'single' `back` ${x} \\ backslash"},
        {"separators", "line\u2028para\u2029end\nnewline"},
        {"unicode", "Grüße 🎮"},
        {"nested", {{"n", 1.5}, {"list", {1, nullptr, true}}}},
    };
    // Emitted from the demo's input thread before the page has a handler.
    demo->send_line("emit test://early " + payload.dump());
    auto got = probe(*demo, "events", R"(
        return await new Promise((resolve) => {
            const seen = [];
            __VORN_IPC__.listen((event, payload) => {
                seen.push({ event, payload });
                if (seen.length === 2) resolve(seen);
            });
            __VORN_IPC__.invoke("emit", { event: "test://late", payload: 7 });
        });)");
    EXPECT_EQ(got["value"], Json::array({{{"event", "test://early"}, {"payload", payload}},
                                         {{"event", "test://late"}, {"payload", 7}}}))
        << got.dump();
    dump_on_failure(*demo);
}

TEST(ShellWindow, OtherFramesAndMessagesWithoutTheSecretReachNoCommand) {
    auto demo = start_demo();
    expect_page_ready(*demo);

    auto got = probe(*demo, "frames", R"(
        const frame = document.createElement("iframe");
        document.body.append(frame);
        const attempt = async (channel, message) => {
            try { await channel.postMessage(message); return "answered"; }
            catch (e) { return String(e.message ?? e); }
        };
        const ping = (extra) => JSON.stringify({ ...extra, kind: "invoke", name: "ping", args: {} });
        const inFrame = frame.contentWindow.webkit?.messageHandlers?.vorn;
        const top = window.webkit.messageHandlers.vorn;
        return {
            bridgeInFrame: typeof frame.contentWindow.__VORN_IPC__,
            channelInFrame: typeof inFrame,
            frameWithoutSecret: await attempt(inFrame, ping({})),
            frameWithWrongSecret: await attempt(inFrame, ping({ secret: "0".repeat(64) })),
            frameNotJson: await attempt(inFrame, "ping"),
            topWithoutSecret: await attempt(top, ping({})),
        };)");
    const std::string refused = "Refused: this frame may not call the launcher";
    EXPECT_EQ(got["value"], Json({{"bridgeInFrame", "undefined"},
                                  {"channelInFrame", "object"},
                                  {"frameWithoutSecret", refused},
                                  {"frameWithWrongSecret", refused},
                                  {"frameNotJson", refused},
                                  {"topWithoutSecret", refused}}))
        << got.dump();
    EXPECT_FALSE(saw_call(*demo, "ping"));
    dump_on_failure(*demo);
}

// The advertising slot shows a page of an ad network inside the launcher's page. Served here from
// a loopback origin of its own, in a frame with the slot's sandbox flags, it tries each way out:
// the bridge object, the native message channel with and without a guessed secret, the parent's
// bridge, messages posted to the parent and the top window, and navigating the top window.
TEST(ShellWindow, AdvertisingFrameReachesNoCommand) {
    TempDir page_site;
    std::ofstream(page_site / "index.html") << "<!doctype html><title>launcher page</title><body></body>";
    TempDir ad_site;
    std::ofstream(ad_site / "ad.html") << R"(<!doctype html><title>ad</title><script>
(async () => {
    const invoke = (extra) => JSON.stringify({ ...extra, kind: "invoke", name: "ping", args: {} });
    const tryCall = async (channel, message) => {
        if (!channel) return "absent";
        try { await channel.postMessage(message); return "answered"; }
        catch (e) { return String(e.message ?? e); }
    };
    const tryRead = (read) => { try { return typeof read(); } catch (e) { return "blocked"; } };
    const channel = window.webkit?.messageHandlers?.vorn;
    const report = {
        bridge: typeof window.__VORN_IPC__,
        channelWithoutSecret: await tryCall(channel, invoke({})),
        channelWithGuessedSecret: await tryCall(channel, invoke({ secret: "0".repeat(64) })),
        parentBridge: tryRead(() => parent.__VORN_IPC__.invoke),
        topBridge: tryRead(() => top.__VORN_IPC__.invoke),
    };
    for (const target of [parent, top]) {
        target.postMessage(invoke({}), "*");
        target.postMessage({ kind: "invoke", name: "ping", args: {} }, "*");
    }
    try { top.location.href = "http://127.0.0.1:9/elsewhere"; report.topNavigation = "allowed"; }
    catch (e) { report.topNavigation = "blocked"; }
    parent.postMessage({ adReport: report }, "*");
})();
</script>)";
    LocalSite page(page_site);
    LocalSite ad(ad_site);
    ASSERT_FALSE(page.url.empty());
    ASSERT_FALSE(ad.url.empty());
    ASSERT_NE(page.url, ad.url);

    auto demo = start_demo({"--page-url=" + page.url + "index.html"});
    expect_page_ready(*demo);
    auto got = probe(*demo, "ad frame", fmt::format(R"(
        window.marker = "kept";
        return await new Promise((resolve) => {{
            window.addEventListener("message", (event) => {{
                if (event.data?.adReport) resolve(event.data.adReport);
            }});
            const frame = document.createElement("iframe");
            frame.setAttribute("sandbox", "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox");
            frame.setAttribute("referrerpolicy", "no-referrer");
            frame.width = 300;
            frame.height = 250;
            frame.src = {};
            document.body.append(frame);
        }});)",
                                                          Json(ad.url + "ad.html").dump()));
    ASSERT_TRUE(got.contains("value")) << got.dump();
    const std::string refused = "Refused: this frame may not call the launcher";
    EXPECT_EQ(got["value"], Json({{"bridge", "undefined"},
                                  {"channelWithoutSecret", refused},
                                  {"channelWithGuessedSecret", refused},
                                  {"parentBridge", "blocked"},
                                  {"topBridge", "blocked"},
                                  {"topNavigation", "blocked"}}))
        << got.dump();

    // The top document is still the page that was loaded, with its own state.
    auto after = probe(*demo, "after ad", "return { href: location.href, marker: window.marker };");
    EXPECT_EQ(after["value"], Json({{"href", page.url + "index.html"}, {"marker", "kept"}})) << after.dump();
    EXPECT_FALSE(saw_call(*demo, "ping"));
    dump_on_failure(*demo);
}

TEST(ShellWindow, PageScriptNeverSeesTheSecretAndEachDocumentGetsItsOwn) {
    auto demo = start_demo();
    expect_page_ready(*demo);

    // A toJSON hung on the prototypes sees every object serialised on the page.
    auto got = probe(*demo, "prototype hooks", R"(
        const seen = [];
        Object.prototype.toJSON = function () { seen.push(Object.keys(this), this.secret); return this; };
        String.prototype.toJSON = function () { seen.push(String(this)); return String(this); };
        try {
            const pong = await __VORN_IPC__.invoke("ping", { n: 1 });
            const flat = seen.flat().filter((v) => v !== undefined);
            return { pong, sawSecret: flat.filter((v) => v === "secret" || /^[0-9a-f]{64}$/.test(v)) };
        } finally {
            delete Object.prototype.toJSON;
            delete String.prototype.toJSON;
        })");
    EXPECT_EQ(got["value"], Json({{"pong", {{"pong", {{"n", 1}}}}}, {"sawSecret", Json::array()}})) << got.dump();

    // A reloaded document has a new secret, and its bridge answers with it.
    demo->send_line("eval " + Json("location.reload();").dump());
    int attempt = 0;
    EXPECT_TRUE(eventually([&] {
        auto reloaded = probe(*demo, fmt::format("reloaded {}", ++attempt), R"(
            return [performance.getEntriesByType("navigation")[0].type, await __VORN_IPC__.invoke("ping", {})];)");
        return reloaded["value"] == Json::array({"reload", Json::object({{"pong", Json::object()}})});
    }));
    dump_on_failure(*demo);
}

// ---------------------------------------------------------------------------------------------
// The page's own process

constexpr std::string_view kAsking =
    "[shell] the page's process crashed again soon after the page was loaded again; asking the user";

// Ends the page's process twice in a row, the second time as soon as the page is back, and waits
// for the shell to say what it did about the second end. The new process is given until the page
// answers: WebKit ends the whole program when a process it starts dies before it has reported
// itself.
void stop_page_twice(ChildProcess& demo, std::string_view second_end) {
    auto first = kill_page_process(demo, kPatience);
    ASSERT_TRUE(first) << "no page process to end";
    ASSERT_TRUE(demo.wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
    auto back = probe(demo, "back once", "return 0;");
    ASSERT_TRUE(back.contains("value")) << back.dump();
    ASSERT_TRUE(kill_page_process(demo, kPatience, first)) << "the page was not loaded again in a process of its own";
    ASSERT_TRUE(demo.wait_for_error_line(second_end, kPatience));
}

// The page takes a click: a layer over the whole page reports where it was hit.
void expect_page_answers_a_click(ChildProcess& demo, XWindowProbe& screen) {
    auto layer = probe(demo, "click layer", R"(
        const layer = document.createElement("div");
        layer.style.cssText = "position: fixed; inset: 0; z-index: 2147483647;";
        layer.addEventListener("click", (e) => __VORN_IPC__.invoke("report", { clicked: [e.clientX, e.clientY] }));
        document.body.append(layer);
        await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
        return 0;)");
    ASSERT_TRUE(layer.contains("value")) << layer.dump();
    constexpr int kX = 200;
    constexpr int kY = 300;
    auto at = screen.geometry();
    ASSERT_TRUE(at);
    XInput input;
    ASSERT_TRUE(input.usable());
    // A page loaded again lies under the launcher's loading view until the view has drawn it, and a
    // click on that view goes nowhere, as a user's would: click again until the page is shown.
    const auto clicked = [&](std::chrono::milliseconds patience) {
        return demo.wait_for_line("[demo] report ", patience, [&](std::string_view rest) {
            return parse_json(rest).value_or(Json()).value("clicked", Json()) == Json({kX, kY});
        });
    };
    bool answered = false;
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         !answered && std::chrono::steady_clock::now() < until;) {
        input.click(at->x + kX, at->y + kY);
        answered = clicked(std::chrono::milliseconds(1000)).has_value();
    }
    EXPECT_TRUE(answered);
}

// The demo with its window shown, and a call of its page that is not answered until the order
// "release" comes.
std::unique_ptr<ChildProcess> start_shown_demo_with_a_call_in_flight(XWindowProbe& screen) {
    auto demo = start_demo();
    expect_page_ready(*demo);
    demo->send_line("show");
    EXPECT_TRUE(eventually([&] { return screen.viewable(); }));
    probe(*demo, "in flight", R"(__VORN_IPC__.invoke("hold"); return 0;)");
    EXPECT_TRUE(demo->wait_for_line("[demo] call hold", kPatience));
    return demo;
}

// A page whose process ends (a fault in the graphics driver, say) comes back by itself, with a
// bridge that works; a call the old page made is answered into the void without harm.
TEST(ShellWindow, APageWhoseProcessEndsIsLoadedAgainAndAnswers) {
    XWindowProbe screen(kTitle);
    auto demo = start_shown_demo_with_a_call_in_flight(screen);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(kill_page_process(*demo, kPatience));
    EXPECT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
    auto back = probe(*demo, "back", R"(
        if (document.readyState !== "complete") await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
        return { href: location.href, pong: await __VORN_IPC__.invoke("ping", { n: 2 }) };)");
    EXPECT_EQ(back["value"], Json({{"href", "vorn://app/index.html"}, {"pong", {{"pong", {{"n", 2}}}}}})) << back.dump();

    demo->send_line("release");
    EXPECT_TRUE(demo->wait_for_line("[demo] released 1", kPatience));
    auto after = probe(*demo, "after release", R"(return await __VORN_IPC__.invoke("ping", {});)");
    EXPECT_EQ(after["value"], Json({{"pong", Json::object()}})) << after.dump();

    auto at = screen.geometry();
    ASSERT_TRUE(at);
    expect_frame_painted(screen, *at, "shell_window_page_back.png");
    expect_page_answers_a_click(*demo, screen);
    EXPECT_FALSE(XWindowProbe(kPageStoppedTitle).viewable()) << "a single end asks nothing";
    dump_on_failure(*demo);
}

// Marks the run of the test below, which starts the one after it in a session of its own.
constexpr const char* kAbortingRunVariable = "VORN_TEST_ABORTING_RUN";

// Runs only when the test below starts it: a window test that passes although its page's process
// died in it, as a fault in the engine would end it.
TEST(ShellWindowInASession, PassesThoughItsPageProcessAborts) {
    if (std::getenv(kAbortingRunVariable) == nullptr) GTEST_SKIP() << "run by APageProcessThatDiesInAPassingTest";
    auto demo = start_demo();
    expect_page_ready(*demo);
    const auto aborted = kill_page_process(*demo, kPatience, std::nullopt, SIGABRT);
    ASSERT_TRUE(aborted) << "no page process to end";
    std::printf("aborted page process %d\n", *aborted);
    ASSERT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
    auto back = probe(*demo, "back", "return 0;");
    EXPECT_TRUE(back.contains("value")) << back.dump();
    demo->send_line("quit 0");
    EXPECT_EQ(demo->wait_exit(kPatience), 0);
}

// A page's process that dies during a window test is told in the test's output though the test
// passes, and the test's session keeps its core where the machine lets it: the next such death,
// which no test caused, can be read.
TEST(ShellWindow, APageProcessThatDiesInAPassingTestIsToldAndItsCoreKept) {
    constexpr auto kSessionPatience = 4 * kPatience;
    TempDir cores;
    ChildProcess session({VORN_WITH_X_SESSION, std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=ShellWindowInASession.PassesThoughItsPageProcessAborts"},
                         {{"VORN_TEST_CORES", cores.path().string()}, {kAbortingRunVariable, "1"}});
    ASSERT_TRUE(session.started());
    const auto status = session.wait_exit(kSessionPatience);
    // The exit can be seen before the readers have taken the last lines: they end with the output.
    const bool passed = session.wait_for_line("[  PASSED  ] 1 test", kPatience).has_value();
    session.wait_for_error_line("with-x-session: kept", kPatience);
    std::string said;
    for (const auto& line : session.output_lines()) said += "out: " + line + "\n";
    for (const auto& line : session.error_lines()) said += "err: " + line + "\n";
    ASSERT_EQ(status, 0) << said;
    ASSERT_TRUE(passed) << said;

    const auto aborted = session.wait_for_line("aborted page process ", 0ms);
    ASSERT_TRUE(aborted) << said;
    const int pid = std::stoi(aborted->substr(std::string_view("aborted page process ").size()));
    EXPECT_TRUE(std::ranges::any_of(session.error_lines(), [](const std::string& line) {
        return !line.starts_with("[shell]") &&
               line.ends_with(": [shell] the page's process crashed; loading the page again");
    })) << "the page's end was not told in the passing test's output\n" << said;

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    const std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    if (limit.rlim_max == 0 || pattern.starts_with('|') || pattern.starts_with('/')) {
        // The system keeps no core here, or keeps it where it decides: the session says which.
        std::printf("no core is kept in the session's folder here (hard limit %llu, core pattern %s)\n",
                    static_cast<unsigned long long>(limit.rlim_max), pattern.c_str());
        EXPECT_TRUE(std::ranges::any_of(session.error_lines(), [](const std::string& line) {
            return line.starts_with("with-x-session: no core is kept") || line.starts_with("with-x-session: cores go to");
        })) << said;
        return;
    }
    std::vector<std::string> found;
    bool kept = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cores.path())) {
        const auto owner = core_owner(entry.path());
        found.push_back(fmt::format("{} ({})", entry.path().string(),
                                    owner ? fmt::format("{} {}", owner->name, owner->pid) : "no core"));
        kept = kept || (owner && owner->name == "WebKitWebProces" && owner->pid == pid);
    }
    EXPECT_TRUE(kept) << "no core of page process " << pid << " among: " << fmt::format("{}", fmt::join(found, ", "))
                      << "\n" << said;
    EXPECT_TRUE(std::ranges::any_of(session.error_lines(), [&](const std::string& line) {
        return line.starts_with("with-x-session: kept in " + cores.path().string());
    })) << "the session did not say where the core is\n" << said;
}

// A page that ends again soon after it was loaded again would keep ending: the user is asked, in
// a window of the desktop's own, and every way out of that dialog leaves a working launcher or
// none at all.
TEST(ShellWindow, APageThatEndsAgainSoonAsksTheUser) {
    enum class Choice { Reload, Quit, CloseDialog, SecondStart };
    struct Case {
        const char* label;
        Choice choice;
    };
    const Case cases[] = {
        {"Reload loads the page again", Choice::Reload},
        {"Quit ends the launcher as the tray's Quit does", Choice::Quit},
        {"closing the dialog without a choice loads the page again", Choice::CloseDialog},
        {"a second start brings the window up with its question, which Reload answers", Choice::SecondStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        XWindowProbe screen(kTitle);
        XWindowProbe dialog(kPageStoppedTitle);
        auto demo = start_shown_demo_with_a_call_in_flight(screen);
        ASSERT_FALSE(HasFailure());

        stop_page_twice(*demo, kAsking);
        ASSERT_TRUE(eventually([&] { return dialog.viewable(); })) << "no dialog";
        // The ended page's call is answered while no page is there to take the answer.
        demo->send_line("release");
        EXPECT_TRUE(demo->wait_for_line("[demo] released 1", kPatience));

        switch (c.choice) {
            case Choice::Reload:
                EXPECT_TRUE(click_dialog_button(dialog, DialogButton::Reload));
                break;
            case Choice::Quit:
                EXPECT_TRUE(click_dialog_button(dialog, DialogButton::Quit));
                break;
            case Choice::CloseDialog:
                EXPECT_TRUE(dialog.request_close());
                break;
            case Choice::SecondStart: {
                auto second = start_demo();
                EXPECT_EQ(second->wait_exit(kPatience), 0);
                EXPECT_TRUE(demo->wait_for_line("[demo] second ", kPatience));
                EXPECT_EQ(ask_visible(*demo), true);
                EXPECT_TRUE(dialog.viewable()) << "the window came up without its question";
                EXPECT_TRUE(click_dialog_button(dialog, DialogButton::Reload));
                break;
            }
        }
        if (c.choice == Choice::Quit) {
            EXPECT_TRUE(demo->wait_for_line("[demo] quit_chosen", kPatience));
            EXPECT_EQ(demo->wait_exit(kPatience), 0);
        } else {
            EXPECT_TRUE(eventually([&] { return !dialog.viewable(); }));
            auto back = probe(*demo, "back", R"(return await __VORN_IPC__.invoke("ping", {});)");
            EXPECT_EQ(back["value"], Json({{"pong", Json::object()}})) << back.dump();
            EXPECT_TRUE(screen.viewable());
            expect_page_answers_a_click(*demo, screen);
        }
        dump_on_failure(*demo);
    }
}

// A page whose process ends behind a hidden window (the tray, a game) is loaded again at once, as
// in a shown one, and the window stays where it is: a game that ends meanwhile finds a page to
// tell, and nothing comes up over what the user is doing.
TEST(ShellWindow, APageThatEndsBehindAHiddenWindowIsLoadedAgainAtOnce) {
    BarePage bare;
    ASSERT_FALSE(bare.server.url.empty());
    XWindowProbe screen(kTitle);
    XWindowProbe dialog(kPageStoppedTitle);
    auto demo = start_demo({"--page-url=" + bare.server.url});
    expect_page_ready(*demo);
    ASSERT_EQ(ask_visible(*demo), false);

    ASSERT_TRUE(kill_page_process(*demo, kPatience));
    EXPECT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
    auto events = probe(*demo, "events", R"(
        return await new Promise((resolve) => {
            __VORN_IPC__.listen((event) => { if (event === "test://behind") resolve(location.href); });
            __VORN_IPC__.invoke("emit", { event: "test://behind", payload: 1 });
        });)");
    EXPECT_EQ(events["value"], bare.server.url) << events.dump();
    EXPECT_EQ(ask_visible(*demo), false);
    EXPECT_FALSE(screen.viewable());
    EXPECT_FALSE(dialog.viewable());
    dump_on_failure(*demo);
}

constexpr std::string_view kAskingWhenBack =
    "[shell] the page's process crashed again soon after the page was loaded again, while the window is put away; "
    "asking the user when the window is back";

// The question about a page that keeps ending belongs to its window. When the second end comes
// while the window is put away (the tray, a game), it waits for the window; a question already
// asked goes with the window when it is put away, and comes back with it. Either way it is above
// the window when it shows: its Reload takes the click.
TEST(ShellWindow, TheQuestionAboutAStoppedPageGoesWithItsWindow) {
    struct Case {
        const char* label;
        bool hidden_before_the_second_end;
    };
    const Case cases[] = {
        {"ended again behind the hidden window: asked when the window is back", true},
        {"asked, then the window is put away: the question goes and comes back with it", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        XWindowProbe screen(kTitle);
        XWindowProbe dialog(kPageStoppedTitle);
        auto demo = start_demo();
        expect_page_ready(*demo);
        demo->send_line("show");
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));

        if (c.hidden_before_the_second_end) {
            auto first = kill_page_process(*demo, kPatience);
            ASSERT_TRUE(first);
            ASSERT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
            ASSERT_TRUE(probe(*demo, "back once", "return 0;").contains("value"));
            demo->send_line("hide");
            ASSERT_TRUE(eventually([&] { return !screen.viewable(); }));
            ASSERT_TRUE(kill_page_process(*demo, kPatience, first));
            ASSERT_TRUE(demo->wait_for_error_line(kAskingWhenBack, kPatience));
        } else {
            stop_page_twice(*demo, kAsking);
            ASSERT_TRUE(eventually([&] { return dialog.viewable(); })) << "no question";
            demo->send_line("hide");
            EXPECT_TRUE(eventually([&] { return !screen.viewable() && !dialog.viewable(); }))
                << "the question stayed out without its window";
        }
        EXPECT_FALSE(dialog.viewable()) << "the question stands alone";
        EXPECT_EQ(ask_visible(*demo), false);

        demo->send_line("show");
        EXPECT_TRUE(eventually([&] { return screen.viewable() && dialog.viewable(); }))
            << "the window came back without its question";
        EXPECT_TRUE(click_dialog_button(dialog, DialogButton::Reload));
        EXPECT_TRUE(eventually([&] { return !dialog.viewable(); })) << "the question is not above its window";
        auto back = probe(*demo, "back", R"(return await __VORN_IPC__.invoke("ping", {});)");
        EXPECT_EQ(back["value"], Json({{"pong", Json::object()}})) << back.dump();
        EXPECT_TRUE(screen.viewable());
        dump_on_failure(*demo);
    }
}

// ---------------------------------------------------------------------------------------------
// The window

TEST(ShellWindow, SecondStartHandsOverItsArguments) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool shows;
    };
    const Case cases[] = {
        {"a plain second start shows the window", {}, true},
        {"a second start with other arguments shows it", {"--profile", "main"}, true},
        {"the login start leaves it hidden", {"--minimized"}, false},
        {"--minimized among other arguments leaves it hidden", {"--debug", "--minimized"}, false},
    };
    // Here only the second start may show the window.
    BarePage bare;
    ASSERT_FALSE(bare.server.url.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        XWindowProbe screen(kTitle);
        auto demo = start_demo({"--page-url=" + bare.server.url});
        expect_page_ready(*demo);

        auto second = start_demo(c.args);
        EXPECT_EQ(second->wait_exit(kPatience), 0);
        EXPECT_FALSE(second->wait_for_line("[demo] setup", 0ms)) << "the second start ran a setup of its own";
        EXPECT_TRUE(demo->wait_for_line("[demo] second ", kPatience, [&](std::string_view args) {
            return parse_json(args).value_or(Json()) == Json(c.args);
        }));

        if (c.shows) {
            EXPECT_TRUE(eventually([&] { return screen.viewable(); }));
            EXPECT_TRUE(demo->wait_for_line("[demo] focus_gained", kPatience));
            EXPECT_EQ(ask_visible(*demo), true);
        } else {
            EXPECT_EQ(ask_visible(*demo), false);
            EXPECT_FALSE(screen.viewable());
        }
        dump_on_failure(*demo);
    }
}

// A second start only hands its arguments over: it needs no display of its own.
TEST(ShellWindow, SecondStartWithoutADisplayStillHandsOver) {
    auto demo = start_demo();
    expect_page_ready(*demo);
    ChildProcess second({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VORN_SHELL_DEMO, "--minimized"});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(kPatience), 0);
    EXPECT_TRUE(demo->wait_for_line("[demo] second ", kPatience, [](std::string_view args) {
        return parse_json(args).value_or(Json()) == Json({"--minimized"});
    }));
    dump_on_failure(*demo);
}

TEST(ShellWindow, RestartStartsTheProgramAgainAsTheRunningLauncher) {
    auto demo = start_demo({"--minimized"});
    expect_page_ready(*demo);
    auto count = [&](std::string_view prefix) {
        return std::ranges::count_if(demo->output_lines(), [&](const std::string& l) { return l.starts_with(prefix); });
    };

    demo->send_line("restart");
    ASSERT_TRUE(eventually([&] { return count("[demo] setup") == 2; })) << "the program did not start again";
    EXPECT_EQ(count("[demo] exit"), 0) << "the old run must be replaced, not end";
    EXPECT_EQ(count("[demo] second"), 0) << "the new start handed itself to the old one";

    // The new start holds the name: a later start hands over to it.
    auto second = start_demo();
    EXPECT_EQ(second->wait_exit(kPatience), 0);
    EXPECT_TRUE(demo->wait_for_line("[demo] second ", kPatience));
    demo->send_line("quit 0");
    EXPECT_EQ(demo->wait_exit(kPatience), 0);
}

// A restart keeps the process, so the web processes of the run before it are still its children
// when they end: the new run waits for them, and none is left behind in the process table.
TEST(ShellWindow, ARestartLeavesNoEndedWebProcessOfTheRunBefore) {
    auto demo = start_demo({"--minimized"});
    expect_page_ready(*demo);
    const std::vector<ChildEntry> before = direct_children(*demo);
    ASSERT_FALSE(before.empty()) << "the page runs in no process of its own";
    auto setups = [&] {
        return std::ranges::count(demo->output_lines(), std::string("[demo] setup"));
    };

    demo->send_line("restart");
    ASSERT_TRUE(eventually([&] { return setups() == 2; })) << "the program did not start again";
    // Until the run before has gone, one of its web processes may still be ending.
    std::vector<ChildEntry> left;
    EXPECT_TRUE(eventually([&] {
        left.clear();
        for (const auto& child : direct_children(*demo)) {
            const bool earlier = std::ranges::any_of(
                before, [&](const ChildEntry& old) { return old.pid == child.pid && old.start == child.start; });
            if (earlier) left.push_back(child);
        }
        return left.empty();
    })) << [&] {
        std::string out = "the run before the restart left:";
        for (const auto& child : left) out += fmt::format(" {} {} {};", child.pid, child.name, child.state);
        return out;
    }();
    demo->send_line("quit 0");
    EXPECT_EQ(demo->wait_exit(kPatience), 0);
    dump_on_failure(*demo);
}

// A quit takes the page's process with it. One left behind would end by itself after the program
// had gone, or hang on its way out until WebKit's own watchdog aborts it: a crash, to a desktop that
// collects them. Each run's page processes are told apart by a mark in their environment, which
// they have from the program.
TEST(ShellWindow, AQuitLeavesNoPageProcessBehind) {
    struct Case {
        const char* label;
        std::function<void(ChildProcess&)> quit;
    };
    const Case cases[] = {
        {"quit", [](ChildProcess& demo) { demo.send_line("quit 0"); }},
        {"SIGTERM", [](ChildProcess& demo) { ::kill(std::stoi(demo.pid()), SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string mark = fmt::format("{}-{}", ::getpid(), c.label);
        const std::string entry = "VORN_TEST_RUN=" + mark;
        auto demo = start_demo({}, {{"VORN_TEST_RUN", mark}});
        expect_page_ready(*demo);
        ASSERT_FALSE(page_processes_with(entry).empty()) << "the page's process was not found by its mark";

        c.quit(*demo);
        ASSERT_EQ(demo->wait_exit(kPatience), 0);
        const std::vector<int> left = page_processes_with(entry);
        EXPECT_EQ(left, std::vector<int>{}) << "page processes still running";
        dump_on_failure(*demo);
    }
}

TEST(ShellWindow, ShownWindowIsCentredAtItsSizeAndPaintsThePage) {
    XWindowProbe screen(kTitle);
    auto demo = start_demo();
    expect_page_ready(*demo);
    demo->send_line("show");
    ASSERT_TRUE(eventually([&] { return screen.viewable(); }));

    auto at = screen.geometry();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->width, kMainWindow.width);
    EXPECT_EQ(at->height, kMainWindow.height);
    EXPECT_EQ(at->x, (kScreenWidth - kMainWindow.width) / 2);
    EXPECT_EQ(at->y, (kScreenHeight - kMainWindow.height) / 2);
    EXPECT_EQ(screen.min_size(), std::pair(kMainWindow.min_width, kMainWindow.min_height));

    expect_frame_painted(screen, *at, "shell_window.png");
    dump_on_failure(*demo);
}

// The launcher itself in a development run on sample data, with its folders in `home`.
std::unique_ptr<ChildProcess> start_mock_launcher(const TempDir& home, std::vector<std::string> args = {}) {
    // Without the pointer a launcher whose program folder is writable keeps its data beside the
    // program, shared by every run of the build.
    write_file(home.path() / "data" / std::string(kAppIdentifier) / "data_location.json",
               Json{{"path", (home.path() / "launcher-data").string()}}.dump());
    args.insert(args.begin(), VORN_LAUNCHER);
    return std::make_unique<ChildProcess>(std::move(args),
                                          ChildProcess::Environment{{"HOME", home.path().string()},
                                                                    {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                                    {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                                    {"VORN_DEV", "1"},
                                                                    {"VORN_MOCK", "1"}});
}

// The launcher itself rather than the stand-in core: a development run on sample data opens on
// the whole frame.
TEST(LauncherWindow, OpensOnTheSignInScreenInAMockRun) {
    TempDir home;
    XWindowProbe screen(kTitle);
    auto started = start_mock_launcher(home);
    ChildProcess& launcher = *started;
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
    auto at = screen.geometry();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->width, kMainWindow.width);
    EXPECT_EQ(at->height, kMainWindow.height);
    expect_frame_painted(screen, *at, "launcher_window.png");
    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// Started where there is no display to open, and no launcher running to hand the start to.
TEST(LauncherWindow, WithoutADisplayTheStartStopsWithItsMessage) {
    TempDir home;
    ChildProcess launcher({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VORN_LAUNCHER},
                          {{"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                           {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.wait_exit(kPatience), 1);
    // The exit can be seen before the reader has taken the last line of the error output.
    EXPECT_TRUE(launcher.wait_for_error_line("error while running the Vorn launcher: cannot open display", kPatience));
    if (::testing::Test::HasFailure()) {
        for (const auto& line : launcher.error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
    }
}

// A desktop's logout (SIGHUP, then SIGTERM) and a service manager's stop end the launcher as its
// tray's Quit does: through its own end (the window and the tray taken down, what a quit notes
// down for the next start noted down), with 0.
TEST(LauncherWindow, ASignalToEndEndsItAsItsQuitDoes) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TestStatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.wait_until_owned(kPatience));
        TempDir home;
        XWindowProbe screen(kTitle);
        auto launcher = start_mock_launcher(home);
        ASSERT_TRUE(launcher->started());
        // The tray comes with the launcher's setup, which the quit needs done.
        ASSERT_TRUE(watcher.wait_for_item(kPatience));
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));

        ASSERT_EQ(::kill(std::stoi(launcher->pid()), signal), 0);
        EXPECT_EQ(launcher->wait_exit(kPatience), 0);
        EXPECT_TRUE(launcher->wait_for_error_line("[shell] asked to end by a signal; quitting", kPatience));
        if (::testing::Test::HasFailure()) {
            for (const auto& line : launcher->error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
        }
    }
}

// The login start (on by default) stays in the tray; where no tray host shows the icon, the
// window comes up a few seconds after start instead of leaving the launcher out of reach.
TEST(LauncherWindow, AMinimisedStartStaysHiddenOnlyWhereATrayShowsIt) {
    // Well past the few seconds after which a start shows the window that nothing else showed.
    constexpr auto kLongerThanTheDelayedShow = 6s;
    struct Case {
        const char* label;
        std::optional<bool> watcher_host;  // none: no StatusNotifierWatcher on the bus
        bool shows;
    };
    const Case cases[] = {
        {"no tray at all", std::nullopt, true},
        {"a watcher with no host to draw the icon", false, true},
        {"a tray that shows the icon", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<TestStatusNotifierWatcher> watcher;
        if (c.watcher_host) {
            watcher.emplace(*c.watcher_host);
            ASSERT_TRUE(watcher->wait_until_owned(kPatience));
        }
        TempDir home;
        XWindowProbe screen(kTitle);
        auto launcher = start_mock_launcher(home, {"--minimized"});
        ASSERT_TRUE(launcher->started());
        if (watcher) {
            ASSERT_TRUE(watcher->wait_for_item(kPatience));
        }
        if (c.shows) {
            EXPECT_TRUE(eventually([&] { return screen.viewable(); }));
        } else {
            const auto until = std::chrono::steady_clock::now() + kLongerThanTheDelayedShow;
            bool shown = false;
            while (!shown && std::chrono::steady_clock::now() < until) {
                shown = screen.viewable();
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_FALSE(shown);
            EXPECT_FALSE(launcher->wait_exit(0ms)) << "the launcher runs on in the tray";
        }
        if (::testing::Test::HasFailure()) {
            for (const auto& line : launcher->error_lines()) std::fprintf(stderr, "launcher err: %s\n", line.c_str());
        }
    }
}

// Asks the demo until it says that a tray host shows its icon ("shown") or that none does ("none").
bool tray_becomes(ChildProcess& demo, std::string_view wanted) {
    const std::string answer = fmt::format("[demo] tray {}", wanted);
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& line : demo.output_lines()) {
            if (line.starts_with("[demo] tray ")) out.push_back(line);
        }
        return out;
    };
    return eventually([&] {
        const auto before = answers().size();
        demo.send_line("tray");
        return eventually([&] { return answers().size() > before; }) && answers()[before] == answer;
    });
}

TEST(ShellWindow, CloseRequestHidesOrEndsAsTheCoreDecides) {
    enum class Tray {
        None,        // no StatusNotifierWatcher on the bus
        Shown,       // a watcher with a host that draws the icon
        NoHost,      // a watcher that takes the icon while no host draws it
        HostLeaves,  // a watcher whose only host goes after the icon showed
    };
    struct Case {
        const char* label;
        std::vector<std::string> args;
        Tray tray;
        bool from_page;  // the page's own close button rather than the desktop's
        bool ends;
    };
    const Case cases[] = {
        {"no tray to bring it back: the launcher quits as the tray's Quit does, with 0", {}, Tray::None, false, true},
        {"a watcher without a host is no tray either", {}, Tray::NoHost, false, true},
        {"nor is one whose host has left", {}, Tray::HostLeaves, false, true},
        {"kept: the window hides and the launcher runs on", {}, Tray::Shown, false, false},
        {"not kept: the application ends with 0", {"--close-quits"}, Tray::Shown, false, true},
        {"the page's close button asks the same question", {}, Tray::Shown, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<TestStatusNotifierWatcher> watcher;
        if (c.tray != Tray::None) {
            watcher.emplace(c.tray != Tray::NoHost);
            ASSERT_TRUE(watcher->wait_until_owned(kPatience));
        }
        XWindowProbe screen(kTitle);
        auto demo = start_demo(c.args);
        expect_page_ready(*demo);
        if (watcher) {
            ASSERT_TRUE(watcher->wait_for_item(kPatience));
        }
        if (c.tray == Tray::HostLeaves) {
            ASSERT_TRUE(tray_becomes(*demo, "shown"));
            watcher->set_host_registered(false);
        }
        if (c.tray != Tray::Shown) {
            ASSERT_TRUE(tray_becomes(*demo, "none"));
        }
        demo->send_line("show");
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));

        if (c.from_page) {
            auto closed = probe(*demo, "close", R"(return await __VORN_IPC__.shell("window.close");)");
            EXPECT_EQ(closed, Json({{"probe", "close"}, {"value", nullptr}}));
        } else {
            ASSERT_TRUE(screen.request_close());
        }
        EXPECT_TRUE(demo->wait_for_line("[demo] close_requested", kPatience));
        if (c.ends) {
            EXPECT_EQ(demo->wait_exit(kPatience), 0);
        } else {
            EXPECT_TRUE(eventually([&] { return !screen.viewable(); }));
            EXPECT_EQ(ask_visible(*demo), false);
            EXPECT_FALSE(demo->wait_exit(0ms));
        }
        dump_on_failure(*demo);
    }
}

// The page's own showing at its start may come late, after the window was shown without it and
// the user has put the window in the tray: it leaves the window there, as it leaves a shown one
// shown.
TEST(ShellWindow, ThePageBringsNoWindowBackFromTheTray) {
    BarePage bare;
    ASSERT_FALSE(bare.server.url.empty());
    XWindowProbe screen(kTitle);
    auto demo = start_demo({"--page-url=" + bare.server.url});
    expect_page_ready(*demo);
    demo->send_line("show");
    ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
    demo->send_line("hide");
    ASSERT_TRUE(eventually([&] { return !screen.viewable(); }));

    auto shown = probe(*demo, "show", R"(
        await __VORN_IPC__.shell("window.show");
        await __VORN_IPC__.shell("window.set_focus");
        return true;)");
    ASSERT_EQ(shown["value"], true) << shown.dump();
    EXPECT_EQ(ask_visible(*demo), false);
    EXPECT_FALSE(screen.viewable());

    demo->send_line("show");
    EXPECT_TRUE(eventually([&] { return screen.viewable(); })) << "the launcher's own showing brings it back";
    dump_on_failure(*demo);
}

// A page that turns red at its first load and green at any later one, and that holds its
// thread, drawing nothing, when it becomes visible or is loaded into a shown window while the file
// "hold" is in its folder, until the file "go" is there too.
constexpr std::string_view kHeldPage = R"html(<!doctype html><title>held</title><script>
const has = (path) => {
  const request = new XMLHttpRequest();
  request.open("GET", `${path}?${Date.now()}-${Math.random()}`, false);
  request.send();
  return request.status === 200;
};
const holdWhileShown = () => {
  if (document.visibilityState === "visible" && has("/hold")) while (!has("/go"));
};
document.documentElement.style.background = has("/loaded") ? "rgb(0, 200, 0)" : "rgb(200, 0, 0)";
addEventListener("visibilitychange", holdWhileShown);
holdWhileShown();
</script>)html";

// The colours at a point of the window from now until `last` shows there, each run of one colour
// once, sampled as fast as the X server answers: a frame that shows for a few tens of
// milliseconds is among them.
std::vector<std::uint32_t> colours_until(XWindowProbe& screen, int x, int y, std::uint32_t last) {
    std::vector<std::uint32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto colour = screen.pixel(x, y);
        if (!colour) continue;
        if (seen.empty() || seen.back() != *colour) seen.push_back(*colour);
        if (*colour == last) break;
    }
    return seen;
}

std::string colour_list(const std::vector<std::uint32_t>& colours) {
    std::string text;
    for (const auto colour : colours) text += fmt::format("{}{:06x}", text.empty() ? "" : " ", colour);
    return text;
}

constexpr std::uint32_t kCoverColour = (kCoverBackground.red << 16) | (kCoverBackground.green << 8) |
                                       kCoverBackground.blue;

// The cover as the user sees it: the launcher's loading view, not one flat colour. Its
// background at the bottom edge, and in the middle the launcher's mark (its blue) and the light
// lines of its words. Leaves a screenshot in the test's output folder.
void expect_the_loading_cover(XWindowProbe& screen, const XWindowProbe::Geometry& at, std::string_view shot_name) {
    EXPECT_EQ(screen.pixel(at.width / 2, at.height - 8), kCoverColour);
    EXPECT_EQ(screen.pixel(8, at.height / 2), kCoverColour);
    bool mark = false;
    bool words = false;
    for (int y = at.height / 2 - 90; y < at.height / 2 + 90 && !(mark && words); y += 2) {
        for (int x = at.width / 2 - 50; x < at.width / 2 + 50; x += 2) {
            const auto colour = screen.pixel(x, y).value_or(0);
            const unsigned red = colour >> 16, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
            mark = mark || (blue > 0xC0 && blue > red + 0x40);
            words = words || (red > 0xC0 && green > 0xC0 && blue > 0xC0);
        }
    }
    EXPECT_TRUE(mark) << "no mark on the cover";
    EXPECT_TRUE(words) << "no words on the cover";
    const auto shot = std::filesystem::path(VORN_TEST_OUTPUT_DIR) / shot_name;
    ChildProcess import({"import", "-window", "root", shot.string()});
    EXPECT_EQ(import.wait_exit(kPatience), 0);
}

// The left click on the launcher's tray icon, as a panel sends it.
void click_tray_icon(ChildProcess& demo) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", demo.pid());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        ADD_FAILURE() << "Activate: " << error->message;
        g_error_free(error);
        return;
    }
    g_variant_unref(reply);
}

// A hidden window's view draws no frames, so the last one it drew stays in it while the page
// changes, or ends and is loaded again, behind it. The window comes back from the tray showing no
// such frame at any moment: the launcher's loading view until the page's new frame is on screen.
TEST(ShellWindow, AWindowBackFromTheTrayShowsNoFrameFromBeforeItWentAway) {
    constexpr std::uint32_t kRed = 0xC80000;
    constexpr std::uint32_t kGreen = 0x00C800;
    TestStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.wait_until_owned(kPatience));
    enum class Meanwhile { ThePageChanges, ThePageEndsAndIsLoadedAgain };
    for (const Meanwhile meanwhile : {Meanwhile::ThePageChanges, Meanwhile::ThePageEndsAndIsLoadedAgain}) {
        SCOPED_TRACE(meanwhile == Meanwhile::ThePageChanges ? "the page changes behind the hidden window"
                                                            : "the page ends and is loaded again behind it");
        TempDir site;
        std::ofstream(site / "index.html") << kHeldPage;
        LocalSite server{site};
        ASSERT_FALSE(server.url.empty());
        XWindowProbe screen(kTitle);
        auto demo = start_demo({"--page-url=" + server.url});
        expect_page_ready(*demo);
        demo->send_line("show");
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
        auto at = screen.geometry();
        ASSERT_TRUE(at);
        const int x = at->width / 2;
        const int y = at->height / 2;
        ASSERT_TRUE(eventually([&] { return screen.pixel(x, y) == kRed; }));

        demo->send_line("hide");
        ASSERT_TRUE(eventually([&] { return !screen.viewable(); }));
        testing::write_file(site / "loaded", "");
        testing::write_file(site / "hold", "");
        if (meanwhile == Meanwhile::ThePageChanges) {
            auto changed = probe(*demo, "green", R"js(
                document.documentElement.style.background = "rgb(0, 200, 0)";
                return true;)js");
            ASSERT_EQ(changed["value"], true) << changed.dump();
        } else {
            ASSERT_TRUE(kill_page_process(*demo, kPatience));
            ASSERT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again",
                                                  kPatience));
            auto again = probe(*demo, "loaded again", R"js(
                if (document.readyState !== "complete") await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
                return getComputedStyle(document.documentElement).backgroundColor;)js");
            ASSERT_EQ(again["value"], "rgb(0, 200, 0)") << again.dump();
        }

        click_tray_icon(*demo);
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
        // The page holds its frame back: what the window shows now is all it has.
        const int edge_y = at->height - 8;
        std::optional<std::uint32_t> drawn;
        ASSERT_TRUE(eventually([&] {
            drawn = screen.pixel(x, edge_y);
            return drawn == kRed || drawn == kCoverColour || drawn == kGreen;
        })) << fmt::format("{:06x}", drawn.value_or(0));
        EXPECT_EQ(drawn, kCoverColour) << fmt::format("the window came back showing {:06x}", drawn.value_or(0));
        const bool changed = meanwhile == Meanwhile::ThePageChanges;
        expect_the_loading_cover(screen, *at, changed ? "cover-page-changed.png" : "cover-page-ended.png");

        testing::write_file(site / "go", "");
        const auto seen = colours_until(screen, x, edge_y, kGreen);
        EXPECT_EQ(std::ranges::count(seen, kRed), 0) << "the frame from before showed: " << colour_list(seen);
        ASSERT_FALSE(seen.empty()) << "the window was never seen";
        EXPECT_EQ(seen.back(), kGreen) << "the page's frame never came on screen: " << colour_list(seen);
        dump_on_failure(*demo);
    }
}

// A page whose process ends while the window is shown is loaded again at once; meanwhile the
// window shows the launcher's loading view, not an empty window.
TEST(ShellWindow, AShownWindowWhosePageEndsShowsTheLoadingCoverUntilThePageIsBack) {
    constexpr std::uint32_t kRed = 0xC80000;
    constexpr std::uint32_t kGreen = 0x00C800;
    TempDir site;
    std::ofstream(site / "index.html") << kHeldPage;
    LocalSite server{site};
    ASSERT_FALSE(server.url.empty());
    XWindowProbe screen(kTitle);
    auto demo = start_demo({"--page-url=" + server.url});
    expect_page_ready(*demo);
    demo->send_line("show");
    ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
    auto at = screen.geometry();
    ASSERT_TRUE(at);
    const int edge_y = at->height - 8;
    ASSERT_TRUE(eventually([&] { return screen.pixel(at->width / 2, edge_y) == kRed; }));

    testing::write_file(site / "loaded", "");
    testing::write_file(site / "hold", "");
    ASSERT_TRUE(kill_page_process(*demo, kPatience));
    ASSERT_TRUE(demo->wait_for_error_line("[shell] the page's process crashed; loading the page again", kPatience));
    EXPECT_TRUE(eventually([&] { return screen.pixel(at->width / 2, edge_y) == kCoverColour; }))
        << fmt::format("{:06x}", screen.pixel(at->width / 2, edge_y).value_or(0));
    expect_the_loading_cover(screen, *at, "cover-shown-page-ended.png");

    testing::write_file(site / "go", "");
    EXPECT_TRUE(eventually([&] { return screen.pixel(at->width / 2, edge_y) == kGreen; }));
    dump_on_failure(*demo);
}

// On a busy machine a starting window is on screen long before its page draws: the page may hold
// its first frame back, its script may still be on its way while the document shows only its
// background, or the picture its first view shows may not be there yet. From the window's first
// frame to the page's own, the launcher's loading view shows, never one flat colour and never the
// document without its script or its picture.
TEST(ShellWindow, AStartingWindowShowsTheLoadingViewFromItsFirstFrameUntilThePageHasDrawn) {
    constexpr std::uint32_t kRed = 0xC80000;
    constexpr std::uint32_t kGreen = 0x00C800;
    constexpr Rgba kBackground = kMainWindow.background;
    constexpr std::uint32_t kWindowColour = (kBackground.red << 16) | (kBackground.green << 8) | kBackground.blue;
    // The view's own colour as the shell nudges it to have the page draw again: flat all the same.
    constexpr std::uint32_t kNudgedColour = kWindowColour - 1;
    // Long enough for the window to be shown and looked at before the script arrives.
    constexpr auto kScriptOnItsWay = 20s;
    constexpr std::string_view kLatePage = R"html(<!doctype html><title>late</title>
<style>html { background: rgb(200, 0, 0); }</style><script type="module" src="/late.js"></script>)html";
    constexpr std::uint32_t kBlue = 0x0000C8;
    constexpr std::string_view kPicturedPage = R"html(<!doctype html><title>pictured</title>
<style>html { background: rgb(0, 200, 0); } img { position: fixed; inset: 0; width: 100%; height: 100%; }</style>
<img src="/picture.svg" alt="">)html";
    struct Case {
        const char* label;
        std::string_view page;
        const char* requested;            // once the site has had this, the document is there
        std::uint32_t drawn;              // the page's first frame
        std::optional<std::uint32_t> never;  // what the document shows before its page is in it
    };
    const Case cases[] = {
        {"the page holds its first frame", kHeldPage, "/loaded", kRed, std::nullopt},
        {"the page's script is on its way", kLatePage, "/late.js", kGreen, kRed},
        {"the picture the page shows first is on its way", kPicturedPage, "/picture.svg", kBlue, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<bool> go = false;
        auto site = TestServer::start_http();
        site->route("GET", "/", [&](const RecordedRequest&) {
            TestResponse page;
            page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            page.body = std::string(c.page);
            return page;
        });
        site->route("GET", "/hold", TestResponse::text(""));
        site->route("GET", "/go", [&](const RecordedRequest&) { return TestResponse::text("", go ? 200 : 404); });
        TestResponse late;
        late.headers = {{"Content-Type", "text/javascript"}};
        late.body = R"js(document.documentElement.style.background = "rgb(0, 200, 0)";)js";
        late.stall = kScriptOnItsWay;
        site->route("GET", "/late.js", late);
        // Held on the site's thread: nothing else of this page is asked for meanwhile.
        site->route("GET", "/picture.svg", [&](const RecordedRequest&) {
            const auto give_up = std::chrono::steady_clock::now() + kPatience;
            while (!go && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
            TestResponse picture;
            picture.headers = {{"Content-Type", "image/svg+xml"}};
            picture.body = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="rgb(0,0,200)"/></svg>)svg";
            return picture;
        });
        const auto requested = [&] {
            return std::ranges::any_of(site->requests(),
                                       [&](const RecordedRequest& r) { return r.target.starts_with(c.requested); });
        };

        XWindowProbe screen(kTitle);
        auto demo = start_demo({"--page-url=" + site->base_url() + "/"});
        ASSERT_TRUE(demo->wait_for_line("[demo] setup", kPatience));
        ASSERT_TRUE(eventually(requested)) << "the page was never loaded";
        demo->send_line("show");
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
        auto at = screen.geometry();
        ASSERT_TRUE(at);
        const int x = at->width / 2;
        const int edge_y = at->height - 8;
        std::optional<std::uint32_t> first;
        ASSERT_TRUE(eventually([&] {
            first = screen.pixel(x, edge_y);
            return first == kWindowColour || first == kNudgedColour || first == kCoverColour || first == kRed ||
                   first == kGreen;
        })) << fmt::format("{:06x}", first.value_or(0));
        EXPECT_EQ(first, kCoverColour) << fmt::format("the window's first frame showed {:06x}", first.value_or(0));
        expect_the_loading_cover(screen, *at, fmt::format("cover-at-start-{}.png", &c - cases));

        go = true;
        const auto seen = colours_until(screen, x, edge_y, c.drawn);
        ASSERT_FALSE(seen.empty()) << "the window was never seen";
        EXPECT_EQ(std::ranges::count(seen, kWindowColour) + std::ranges::count(seen, kNudgedColour), 0)
            << "a flat window showed: " << colour_list(seen);
        if (c.never) {
            EXPECT_EQ(std::ranges::count(seen, *c.never), 0) << "the bare document showed: " << colour_list(seen);
        }
        EXPECT_EQ(seen.back(), c.drawn) << "the page's frame never came on screen: " << colour_list(seen);
        dump_on_failure(*demo);
    }
}

TEST(ShellWindow, FilesDraggedOverTheWindowReachThePageWithTheirPaths) {
    XWindowProbe screen(kTitle);
    auto demo = start_demo();
    expect_page_ready(*demo);
    demo->send_line("show");
    ASSERT_TRUE(eventually([&] { return screen.viewable(); }));
    auto target = screen.window();
    auto at = screen.geometry();
    ASSERT_TRUE(target && at);

    // The page keeps one drop handler and installs its own once its start-up has settled. Wait
    // until a drag shows the page's drop layer, so the handler installed below stays the last.
    {
        testing::XFileDrag warm_up({"file:///tmp/a.vornm"});
        ASSERT_TRUE(warm_up.connected());
        int attempt = 0;
        auto layer = [&] {
            (void)warm_up.move_over(*target, at->x + 120 + attempt % 2, at->y + 120, kPatience);
            return probe(*demo, fmt::format("drop layer {}", ++attempt),
                         R"(return document.body.innerText.includes("Drop to install");)");
        };
        EXPECT_TRUE(eventually([&] { return layer().value("value", false); }));
        warm_up.leave(*target);
        // Its leave must reach the page's handler, not the one below, or it would pass for the
        // end of the first drag there.
        EXPECT_TRUE(eventually([&] {
            return !probe(*demo, fmt::format("drop layer gone {}", ++attempt),
                          R"(return document.body.innerText.includes("Drop to install");)")
                        .value("value", true);
        }));
    }
    probe(*demo, "watch drops", R"(
        __VORN_IPC__.onFileDrop((paths, hovering) => __VORN_IPC__.invoke("report", { drop: { paths, hovering } }));
        return 0;)");

    auto drops = [&] {
        std::vector<Json> out;
        for (const auto& line : demo->output_lines()) {
            if (!line.starts_with("[demo] report ")) continue;
            auto report = parse_json(std::string_view(line).substr(std::string_view("[demo] report ").size()));
            if (report && report->contains("drop")) out.push_back((*report)["drop"]);
        }
        return out;
    };

    struct Case {
        const char* label;
        std::vector<std::string> uris;
        bool dropped;
        Json last;
    };
    const Case cases[] = {
        {"a drag that leaves again ends hovering", {"file:///tmp/a.vornm"}, false,
         {{"paths", Json::array()}, {"hovering", false}}},
        {"a drop gives the local files' full paths",
         {"file:///home/me/My%20Mods/a.vornm", "file:///tmp/b.zip", "https://example.com/c.vornm"}, true,
         {{"paths", {"/home/me/My Mods/a.vornm", "/tmp/b.zip"}}, {"hovering", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = drops().size();
        testing::XFileDrag drag(c.uris);
        ASSERT_TRUE(drag.connected());
        EXPECT_TRUE(drag.move_over(*target, at->x + 100, at->y + 100, kPatience));
        EXPECT_TRUE(drag.move_over(*target, at->x + 300, at->y + 200, kPatience));
        if (c.dropped) {
            EXPECT_TRUE(drag.drop(*target, kPatience));
        } else {
            drag.leave(*target);
        }
        ASSERT_TRUE(eventually([&] {
            auto seen = drops();
            return seen.size() > before && seen.back()["hovering"] == false;
        }));
        auto seen = drops();
        std::vector<Json> mine(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        // Hovering while it moves, then one final word; GTK's leave just before a drop is no leave.
        ASSERT_GE(mine.size(), 2u);
        for (std::size_t i = 0; i + 1 < mine.size(); ++i) {
            EXPECT_EQ(mine[i], Json({{"paths", Json::array()}, {"hovering", true}})) << i;
        }
        EXPECT_EQ(mine.back(), c.last);
    }
    dump_on_failure(*demo);
}

// Asks the demo whether the window counts as focused, from the demo's input thread.
std::optional<bool> ask_focused(ChildProcess& demo) {
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& line : demo.output_lines()) {
            if (line.starts_with("[demo] focused ")) out.push_back(line);
        }
        return out;
    };
    const auto before = answers().size();
    demo.send_line("focused");
    if (!eventually([&] { return answers().size() > before; })) return std::nullopt;
    const auto answer = answers()[before];
    if (answer == "[demo] focused true") return true;
    if (answer == "[demo] focused false") return false;
    return std::nullopt;
}

// The list of a select element is a popup of the window's own that takes the keyboard and pointer
// while it is open. The user never left the window: it still counts as focused (a friend's
// notification is not wanted then), and closing the list gives no focus back to report (the core
// would take that for the user's return and open the friends view).
TEST(ShellWindow, ThePagesOwnSelectListKeepsTheWindowFocused) {
    constexpr std::uint32_t kBackground = 0x203040;
    TempDir site;
    std::ofstream(site / "index.html") << R"(<!doctype html><title>pick</title>
        <body style="margin:0;background:#203040">
        <select id="pick" style="position:absolute;left:40px;top:60px;width:320px;height:40px;font-size:18px">
        <option>one</option><option>two</option><option>three</option><option>four</option></select>)";
    LocalSite page(site);
    ASSERT_FALSE(page.url.empty());
    XWindowProbe screen(kTitle);
    XInput input;
    ASSERT_TRUE(input.usable());
    auto demo = start_demo({"--page-url=" + page.url});
    expect_page_ready(*demo);
    demo->send_line("show");
    ASSERT_TRUE(demo->wait_for_line("[demo] focus_gained", kPatience));
    ASSERT_TRUE(eventually([&] { return screen.pixel(20, 20) == kBackground; }));
    EXPECT_EQ(ask_focused(*demo), true);
    auto focus_gains = [&] { return std::ranges::count(demo->output_lines(), std::string("[demo] focus_gained")); };
    // Counted from here: how often the start and the show gave the window the focus is theirs.
    const auto gains_before_the_click = focus_gains();

    auto at = screen.geometry();
    ASSERT_TRUE(at);
    input.click(at->x + 200, at->y + 80);
    // The open list covers the page's background below the select element.
    ASSERT_TRUE(eventually([&] { return screen.pixel(60, 130) != kBackground; })) << "the list did not open";
    EXPECT_EQ(ask_focused(*demo), true) << "the window counted as left while its own list was open";

    EXPECT_TRUE(input.press("Down"));
    EXPECT_TRUE(input.press("Return"));
    int attempt = 0;
    EXPECT_TRUE(eventually([&] {
        return probe(*demo, fmt::format("picked {}", ++attempt), R"(return document.getElementById("pick").value;)")
                   .value("value", "") == "two";
    }));
    EXPECT_TRUE(eventually([&] { return screen.pixel(60, 130) == kBackground; })) << "the list did not close";
    // Another round through the page, so a focus event of the closing would have been reported.
    probe(*demo, "after the pick", "return 0;");
    EXPECT_EQ(focus_gains(), gains_before_the_click) << "closing the list was reported as the window gaining the focus";
    EXPECT_EQ(ask_focused(*demo), true);
    dump_on_failure(*demo);
}

TEST(ShellWindow, QuitEndsTheApplicationWithItsCode) {
    auto demo = start_demo();
    expect_page_ready(*demo);
    demo->send_line("quit 7");
    EXPECT_EQ(demo->wait_exit(kPatience), 7);
    dump_on_failure(*demo);
}

// What the launcher's end still does once its shell has ended (a data-folder move removing its
// half copy may take seconds) happens unseen: the window and the tray icon are gone by then,
// whether the end came by a quit or by a signal.
TEST(ShellWindow, TheWindowAndTheTrayIconGoBeforeTheEndsLastWork) {
    XWindowProbe screen(kTitle);
    ASSERT_TRUE(screen.connected());
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const auto has_owner = [bus](const std::string& name) {
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (answer == nullptr) return true;
        gboolean owned = FALSE;
        g_variant_get(answer, "(b)", &owned);
        g_variant_unref(answer);
        return owned != FALSE;
    };
    struct Case {
        const char* label;
        std::function<void(ChildProcess&)> end;
    };
    const Case cases[] = {
        {"quit", [](ChildProcess& demo) { demo.send_line("quit 0"); }},
        {"SIGTERM", [](ChildProcess& demo) { ::kill(std::stoi(demo.pid()), SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestStatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.wait_until_owned(kPatience));
        auto demo = start_demo({"--work-at-end"});
        expect_page_ready(*demo);
        const auto item = watcher.wait_for_item(kPatience);
        ASSERT_TRUE(item);
        demo->send_line("show");
        ASSERT_TRUE(eventually([&] { return screen.viewable(); }));

        c.end(*demo);
        ASSERT_TRUE(demo->wait_for_line("[demo] working at the end", kPatience));
        EXPECT_TRUE(eventually([&] { return !screen.viewable(); })) << "the window stays on screen";
        EXPECT_TRUE(eventually([&] { return !has_owner(item->service); })) << "the tray icon stays";
        demo->send_line("finish");
        EXPECT_EQ(demo->wait_exit(kPatience), 0);
        dump_on_failure(*demo);
    }
    g_object_unref(bus);
}

TEST(ShellWindow, FailedSetupEndsTheStartWithItsMessage) {
    auto demo = start_demo({"--fail-setup"});
    ASSERT_TRUE(demo->started());
    auto status = demo->wait_exit(kPatience);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(demo->wait_for_error_line(app_error_message(AppError::internal("the demo was told to fail its setup")),
                                          kPatience));
    EXPECT_FALSE(demo->wait_for_line("[demo] call", 0ms));
    dump_on_failure(*demo);
}

TEST(ShellWindow, RunsWithoutSessionBus) {
    auto demo = start_demo({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus"}});
    expect_page_ready(*demo);
    EXPECT_TRUE(demo->wait_for_error_line("[shell] no session bus (", kPatience));
    auto pong = probe(*demo, "ping", R"(return await __VORN_IPC__.invoke("ping", {});)");
    EXPECT_EQ(pong["value"], Json({{"pong", Json::object()}}));
    dump_on_failure(*demo);
}

}  // namespace
}  // namespace vorn
