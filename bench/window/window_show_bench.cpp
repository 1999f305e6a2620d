// The window's return from the tray, timed: from the order to show the hidden window until it is
// viewable, and until the page's own frame is on screen again, for each given build of the window
// test's stand-in core (tests/e2e/shell_demo.cpp) with the launcher's embedded page. The page does
// not change while the window is away, so a view shown as it was left would show the right
// picture once viewable: the time between the two is what covering the view until the page has
// drawn again costs an ordinary return. Run it inside an X server of its own:
//
//   tests/e2e/with-x-session build/dev/tests/e2e/vorn_window_show_bench
//       ours=build/dev/tests/e2e/vorn_shell_demo [other=/path/to/another/vorn_shell_demo ...]
//
// The window is hidden and shown again `kRounds` times for each build, the builds taking turns in
// blocks so that a machine that gets busier meanwhile weighs on each alike. Prints the median, the
// 90th percentile and the slowest return of each, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "x_window_probe.h"

namespace {

using namespace std::chrono_literals;
using vorn::testing::ChildProcess;
using vorn::testing::XWindowProbe;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 3;
constexpr int kRoundsPerBlock = 10;
constexpr int kRounds = kBlocks * kRoundsPerBlock;
constexpr const char* kTitle = "Vorn Client";
// The page's background, at the window's left edge half-way down: the sign-in screen is drawn.
constexpr std::uint32_t kPageBackground = 0x16171C;
constexpr auto kPatience = 60s;
// A hidden window's page settles before it is shown again, as one left in the tray has.
constexpr auto kInTheTray = 500ms;

struct Build {
    std::string label;
    std::vector<double> mapped_ms;    // the order to show until the window is viewable
    std::vector<double> returns_ms;   // the order to show until the page's frame is on screen
    std::vector<double> covered_ms;   // the difference: how long the window showed no page
};

bool wait_until(const auto& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s label=demo-program ...\n", argv[0]);
        return 2;
    }
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not label=program: %s\n", arg.c_str());
            return 2;
        }
        builds.push_back({arg.substr(0, equals), {}, {}, {}});
    }

    XWindowProbe screen(kTitle);
    if (!screen.connected()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    // One build at a time owns the application's name on the bus and the window's title; the
    // builds take turns block by block.
    for (int block = 0; block < kBlocks; ++block) {
        for (int b = 0; b < argc - 1; ++b) {
            Build& build = builds[static_cast<std::size_t>(b)];
            const std::string arg = argv[b + 1];
            ChildProcess demo({arg.substr(arg.find('=') + 1)});
            if (!demo.wait_for_line("[demo] setup", kPatience)) {
                std::fprintf(stderr, "%s did not start\n", build.label.c_str());
                return 1;
            }
            demo.send_line("show");
            int edge_y = 0;
            const bool painted = wait_until([&] {
                auto at = screen.geometry();
                if (!at) return false;
                edge_y = at->height / 2;
                return screen.pixel(4, edge_y) == kPageBackground;
            });
            if (!painted) {
                std::fprintf(stderr, "%s never painted its page\n", build.label.c_str());
                return 1;
            }
            for (int round = 0; round < kRoundsPerBlock; ++round) {
                demo.send_line("hide");
                if (!wait_until([&] { return !screen.viewable(); })) return 1;
                std::this_thread::sleep_for(kInTheTray);
                const auto ordered = Clock::now();
                demo.send_line("show");
                std::optional<Clock::time_point> mapped;
                const bool back = wait_until([&] {
                    if (!screen.viewable()) return false;
                    if (!mapped) mapped = Clock::now();
                    return screen.pixel(4, edge_y) == kPageBackground;
                });
                if (!back) {
                    std::fprintf(stderr, "%s did not come back\n", build.label.c_str());
                    return 1;
                }
                const auto drawn = Clock::now();
                const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
                build.mapped_ms.push_back(ms(*mapped - ordered));
                build.returns_ms.push_back(ms(drawn - ordered));
                build.covered_ms.push_back(ms(drawn - *mapped));
            }
            demo.send_line("quit 0");
            demo.wait_exit(kPatience);
        }
    }

    std::printf("milliseconds from the order to show the window, %d rounds each: median / p90 / max\n", kRounds);
    std::printf("%-12s %-26s %-26s %-26s\n", "build", "window viewable", "page's frame on screen",
                "viewable without the page");
    const auto stats = [](const std::vector<double>& values) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", percentile(values, 0.5), percentile(values, 0.9),
                      percentile(values, 1.0));
        return std::string(text);
    };
    for (const auto& build : builds) {
        std::printf("%-12s %-26s %-26s %-26s\n", build.label.c_str(), stats(build.mapped_ms).c_str(),
                    stats(build.returns_ms).c_str(), stats(build.covered_ms).c_str());
    }
    return 0;
}
