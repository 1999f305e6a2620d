/*
 * Drives the demo child process for the window tests over its standard streams. A probe goes out
 * as an "eval" line, its script reports back through the page's IPC bridge, and the answer is
 * picked out of the demo's output by label. The process must be started and past its setup line
 * before a probe can be answered.
 */
#include "demo_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace vorn::testing {

namespace {
constexpr std::chrono::milliseconds kPollInterval{50};
}  // namespace

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        // Checked only after the condition failed, so the condition is tried at least once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::unique_ptr<ChildProcess> start_demo(std::vector<std::string> args, ChildProcess::Environment env) {
    args.insert(args.begin(), VORN_SHELL_DEMO);
    return std::make_unique<ChildProcess>(std::move(args), std::move(env));
}

Json probe(ChildProcess& demo, std::string_view label, std::string_view body) {
    // Doubled braces are literal ones for fmt; only the body and the JSON-quoted label are filled
    // in.
    const std::string script = fmt::format(
        "(async () => {{ let out; try {{ out = {{ value: await (async () => {{ {} }})() }}; }} "
        "catch (e) {{ out = {{ error: e instanceof Error ? `Error: ${{e.message}}` : e }}; }} "
        "await window.__VORN_IPC__.invoke('report', {{ probe: {}, ...out }}); }})();",
        body, Json(label).dump());
    // Dumping the script as a JSON string escapes its line breaks, so a multi-line body still
    // travels as one line.
    demo.send_line("eval " + Json(script).dump());
    const std::string prefix = "[demo] report ";
    // Reports under another label are passed over, such as a late one from an earlier probe.
    auto line = demo.wait_for_line(prefix, kPatience, [&](std::string_view rest) {
        auto report = parse_json(rest);
        return report && report->value("probe", "") == label;
    });
    if (!line) return Json{{"probe", label}, {"error", "the page never reported"}};
    return parse_json(std::string_view(*line).substr(prefix.size())).value_or(Json());
}

void expect_page_ready(ChildProcess& demo) {
    // A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
    // failure.
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_for_line("[demo] setup", kPatience));
    // Probes run as soon as the document has its bridge, which is before its own content is in.
    auto ready = probe(demo, "ready", R"(
        if (document.readyState !== "complete") await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
        return location.href;)");
    ASSERT_TRUE(ready.contains("value")) << ready.dump();
}

void dump_on_failure(ChildProcess& demo) {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& line : demo.output_lines()) std::fprintf(stderr, "demo out: %s\n", line.c_str());
    for (const auto& line : demo.error_lines()) std::fprintf(stderr, "demo err: %s\n", line.c_str());
}

}  // namespace vorn::testing
