// The window's return from the tray, timed: from the order to show the hidden window until it is
// viewable, and until the page's new frame is on screen, for each given build of the window test's
// stand-in core (tests/e2e/shell_demo.cpp) with the launcher's embedded page. Two kinds of return:
//
//   changed   the page changes while the window is away: a patch over the whole page turns from
//             one colour to another, as the end of a game changes the page behind the window;
//   reloaded  the page's process is killed while the window is away and the page is loaded again
//             behind it, as after a crash of the page: the new frame is the page's sign-in screen.
//
// Every return is sampled as fast as the X server answers from the order on, and counted when the
// frame from before (the patch's old colour) showed at any sample once the window was viewable.
// The first meaningful frame is the first sample that shows the user the launcher: the page's new
// frame, or a cover that draws the launcher's mark (its blue, down the middle of the window).
// With "start" first, it times the start instead: from starting the program, with its window
// shown as soon as its setup is done (before the page has drawn, as on a busy machine), until the
// window is viewable, until it first shows the launcher (the page, or a loading view with the mark)
// and until the page itself is on screen; counted when the window showed a flat colour (its own,
// or the page's document before its script ran) at any sample.
//
// Run it inside an X server of its own:
//
//   tests/e2e/with-x-session build/dev/tests/e2e/vorn_window_show_bench [start]
//       ours=build/dev/tests/e2e/vorn_shell_demo [other=/path/to/another/vorn_shell_demo ...]
//
// The builds take turns in blocks, so that a machine that gets busier meanwhile weighs on each
// alike. Prints the median, the 90th percentile and the slowest return of each, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "page_process.h"
#include "x_window_probe.h"

namespace {

using namespace std::chrono_literals;
using vorn::testing::ChildProcess;
using vorn::testing::XWindowProbe;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 3;
constexpr int kChangedPerBlock = 10;
constexpr int kReloadedPerBlock = 2;
constexpr const char* kTitle = "Vorn Client";
// The page's background, at the window's left edge half-way down: the sign-in screen is drawn.
constexpr std::uint32_t kPageBackground = 0x16171C;
// The patch's two colours, taking turns.
constexpr std::uint32_t kPatchColours[] = {0xC80000, 0x00C800};
constexpr auto kPatience = 60s;
// A hidden window's page settles before it is shown again, as one left in the tray has.
constexpr auto kInTheTray = 500ms;
// A page loaded again behind the hidden window finishes its start before the window comes back.
constexpr auto kReloadSettles = 3s;
constexpr int kStartsPerBlock = 5;
// What shows the user nothing: the window's own colour, the same a step less blue as the shell
// nudges it, and the page's document before its script has put the page in it.
constexpr std::uint32_t kFlatColours[] = {0x07090D, 0x07090C, 0x0A0D14};
// The shell's loading view, drawn before the page.
constexpr std::uint32_t kCoverBackground = 0x0D0E12;

struct Returns {
    std::vector<double> mapped_ms;      // the order to show until the window is viewable
    std::vector<double> meaningful_ms;  // the order to show until the page or the launcher's mark shows
    std::vector<double> drawn_ms;       // the order to show until the page's new frame is on screen
    std::vector<double> covered_ms;     // the difference: how long the window showed no page
    int old_frame_shown = 0;            // returns in which the frame from before (at a start: a flat window) showed
    std::vector<double> flat_after_ms;  // how long a flat window showed after the launcher had, in the starts it did
    std::map<std::string, int> courses;  // what a start showed, in order, and how many starts showed it
    std::map<std::string, std::vector<double>> shown_ms;  // how long each showed, in the starts that showed it
};

struct Build {
    std::string label;
    std::string program;
    Returns changed;
    Returns reloaded;
    Returns started;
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

// The order that runs, in the page, a script that paints the patch over the whole page in
// `colour`: one line of JSON text, so the script holds no double quote and no line break.
std::string patch_order(std::uint32_t colour) {
    return fmt::format(
        "eval \"(() => {{ let patch = document.getElementById('bench-patch'); if (!patch) {{ "
        "patch = document.createElement('div'); patch.id = 'bench-patch'; patch.style.position = 'fixed'; "
        "patch.style.inset = '0'; patch.style.zIndex = '2147483647'; document.documentElement.appendChild(patch); "
        "}} patch.style.background = '#{:06x}'; }})()\"",
        colour);
}

// Whether the launcher's mark shows down the middle of the window, where a loading view has it.
bool mark_shown(XWindowProbe& screen) {
    constexpr int kAbove = 120;
    constexpr int kBelow = 40;
    constexpr int kStep = 4;
    auto at = screen.geometry();
    if (!at) return false;
    for (int y = at->height / 2 - kAbove; y < at->height / 2 + kBelow; y += kStep) {
        const auto colour = screen.pixel(at->width / 2, y).value_or(0);
        const unsigned red = colour >> 16, blue = colour & 0xFF;
        // The page's mark pulses down to half its strength over the dark background.
        if (blue > 0x60 && blue > red + 0x30) return true;
    }
    return false;
}

// Whether the page's title bar shows its name at the top left, where the loading view draws nothing.
bool title_shown(XWindowProbe& screen) {
    constexpr int kLeft = 30, kRight = 120, kTop = 14, kBottom = 28, kStep = 2;
    for (int y = kTop; y < kBottom; y += kStep) {
        for (int x = kLeft; x < kRight; x += kStep) {
            if ((screen.pixel(x, y).value_or(0) & 0xFF) > 0xA0) return true;
        }
    }
    return false;
}

// Shows the window and samples the point until `fresh` is there; notes when the window became
// viewable, when it first showed the launcher, when `fresh` showed, and whether `stale` showed in
// between.
bool time_return(ChildProcess& demo, XWindowProbe& screen, int x, int y, std::uint32_t stale, std::uint32_t fresh,
                 Returns& into) {
    const auto ordered = Clock::now();
    demo.send_line("show");
    std::optional<Clock::time_point> mapped;
    std::optional<Clock::time_point> meaningful;
    bool stale_seen = false;
    const bool back = wait_until([&] {
        if (!screen.viewable()) return false;
        if (!mapped) mapped = Clock::now();
        const auto colour = screen.pixel(x, y);
        stale_seen = stale_seen || colour == stale;
        if (!meaningful && (colour == fresh || (colour != stale && mark_shown(screen)))) meaningful = Clock::now();
        return colour == fresh;
    });
    if (!back) return false;
    const auto drawn = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    into.mapped_ms.push_back(ms(*mapped - ordered));
    into.meaningful_ms.push_back(ms(meaningful.value_or(drawn) - ordered));
    into.drawn_ms.push_back(ms(drawn - ordered));
    into.covered_ms.push_back(ms(drawn - *mapped));
    if (stale_seen) ++into.old_frame_shown;
    return true;
}

struct Started {
    std::unique_ptr<ChildProcess> demo;
    int edge_y = 0;
    int centre_x = 0;
};

// A demo whose window is on screen with the page drawn.
std::optional<Started> start_shown(const Build& build, XWindowProbe& screen) {
    Started started{std::make_unique<ChildProcess>(std::vector<std::string>{build.program})};
    if (!started.demo->wait_for_line("[demo] setup", kPatience)) return std::nullopt;
    started.demo->send_line("show");
    const bool painted = wait_until([&] {
        auto at = screen.geometry();
        if (!at) return false;
        started.edge_y = at->height / 2;
        started.centre_x = at->width / 2;
        return screen.pixel(4, started.edge_y) == kPageBackground;
    });
    if (!painted) return std::nullopt;
    return started;
}

bool hide(ChildProcess& demo, XWindowProbe& screen) {
    demo.send_line("hide");
    return wait_until([&] { return !screen.viewable(); });
}

bool changed_returns(Build& build, XWindowProbe& screen) {
    auto started = start_shown(build, screen);
    if (!started) return false;
    ChildProcess& demo = *started->demo;
    const int x = started->centre_x;
    const int y = started->edge_y;
    std::uint32_t shown = kPatchColours[0];
    demo.send_line(patch_order(shown));
    if (!wait_until([&] { return screen.pixel(x, y) == shown; })) return false;
    for (int round = 0; round < kChangedPerBlock; ++round) {
        if (!hide(demo, screen)) return false;
        const std::uint32_t next = shown == kPatchColours[0] ? kPatchColours[1] : kPatchColours[0];
        demo.send_line(patch_order(next));
        std::this_thread::sleep_for(kInTheTray);
        if (!time_return(demo, screen, x, y, shown, next, build.changed)) return false;
        shown = next;
    }
    demo.send_line("quit 0");
    demo.wait_exit(kPatience);
    return true;
}

bool reloaded_return(Build& build, XWindowProbe& screen) {
    auto started = start_shown(build, screen);
    if (!started) return false;
    ChildProcess& demo = *started->demo;
    const int y = started->edge_y;
    // The page calls app_info at its every start.
    const auto starts = [&] {
        return std::ranges::count_if(demo.output_lines(),
                                     [](const std::string& line) { return line.starts_with("[demo] call app_info"); });
    };
    demo.send_line(patch_order(kPatchColours[0]));
    if (!wait_until([&] { return screen.pixel(4, y) == kPatchColours[0]; })) return false;
    if (!hide(demo, screen)) return false;
    const auto before = starts();
    if (!vorn::testing::kill_page_process(demo, kPatience)) return false;
    if (!wait_until([&] { return starts() > before; })) return false;
    std::this_thread::sleep_for(kReloadSettles);
    if (!time_return(demo, screen, 4, y, kPatchColours[0], kPageBackground, build.reloaded)) return false;
    demo.send_line("quit 0");
    demo.wait_exit(kPatience);
    return true;
}

// One start, timed from the program's start; its window is shown once its setup is done.
bool timed_start(Build& build, XWindowProbe& screen) {
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto began = Clock::now();
    ChildProcess demo({build.program});
    if (!demo.wait_for_line("[demo] setup", kPatience)) return false;
    demo.send_line("show");
    std::optional<Clock::time_point> mapped;
    std::optional<Clock::time_point> meaningful;
    bool flat_seen = false;
    bool flat_after = false;
    std::string course;
    std::optional<Clock::time_point> last_sample;
    Clock::duration flat_after_time{};
    std::map<std::string, Clock::duration> shown_for;
    const bool drawn = wait_until([&] {
        if (!screen.viewable()) return false;
        if (!mapped) mapped = Clock::now();
        auto at = screen.geometry();
        if (!at) return false;
        const auto colour = screen.pixel(4, at->height / 2);
        const bool page = colour == kPageBackground;
        const bool mark = !page && mark_shown(screen);
        // The page's own loading view lies on the document's colour too: flat only without the mark.
        const bool flat = !mark && std::ranges::find(kFlatColours, colour.value_or(0)) != std::end(kFlatColours);
        if (!meaningful && (page || mark)) meaningful = Clock::now();
        flat_seen = flat_seen || flat;
        flat_after = flat_after || (flat && meaningful);
        const char* shown = page                         ? "page"
                            : flat                       ? "flat"
                            : colour == kCoverBackground ? (mark ? "cover"
                                                            : title_shown(screen) ? "the page's title bar over nothing"
                                                                                  : "cover without its mark")
                            : mark                       ? "page's loading view"
                                                         : nullptr;
        const std::string seen = shown ? shown : fmt::format("#{:06x}{}", colour.value_or(0), mark ? " with the mark" : "");
        if (!course.ends_with(seen)) course += course.empty() ? seen : " > " + seen;
        const auto now = Clock::now();
        if (flat && meaningful && last_sample) flat_after_time += now - *last_sample;
        if (last_sample) shown_for[seen] += now - *last_sample;
        last_sample = now;
        return page;
    });
    if (!drawn) return false;
    const auto page = Clock::now();
    build.started.mapped_ms.push_back(ms(*mapped - began));
    build.started.meaningful_ms.push_back(ms(meaningful.value_or(page) - began));
    build.started.drawn_ms.push_back(ms(page - began));
    build.started.covered_ms.push_back(ms(page - *mapped));
    if (flat_seen) ++build.started.old_frame_shown;
    if (flat_after) build.started.flat_after_ms.push_back(ms(flat_after_time));
    ++build.started.courses[course];
    for (const auto& [what, spent] : shown_for) build.started.shown_ms[what].push_back(ms(spent));
    demo.send_line("quit 0");
    demo.wait_exit(kPatience);
    return true;
}

void print(const char* kind, const std::vector<Build>& builds, Returns Build::*returns) {
    const auto stats = [](const std::vector<double>& values) {
        return fmt::format("{:.1f} / {:.1f} / {:.1f}", percentile(values, 0.5), percentile(values, 0.9),
                           percentile(values, 1.0));
    };
    const bool start = returns == &Build::started;
    std::printf("%s: milliseconds from %s: median / p90 / max\n", kind,
                start ? "the program's start" : "the order to show the window");
    std::printf("%-12s %-26s %-26s %-26s %-26s %s\n", "build", "window viewable", "first meaningful frame",
                start ? "page on screen" : "page's new frame on screen", "viewable without the page",
                start ? "flat window shown" : "old frame shown");
    for (const auto& build : builds) {
        const Returns& r = build.*returns;
        std::printf("%-12s %-26s %-26s %-26s %-26s %d of %zu", build.label.c_str(), stats(r.mapped_ms).c_str(),
                    stats(r.meaningful_ms).c_str(), stats(r.drawn_ms).c_str(), stats(r.covered_ms).c_str(),
                    r.old_frame_shown, r.drawn_ms.size());
        if (start && r.flat_after_ms.empty()) {
            std::printf(" (none after the launcher showed)");
        } else if (start) {
            std::printf(" (%zu after the launcher showed, for %s ms)", r.flat_after_ms.size(),
                        stats(r.flat_after_ms).c_str());
        }
        std::printf("\n");
    }
    if (!start) return;
    std::printf("what the starts showed, in order:\n");
    for (const auto& build : builds) {
        for (const auto& [course, starts] : (build.*returns).courses) {
            std::printf("%-12s %2d x %s\n", build.label.c_str(), starts, course.c_str());
        }
    }
    std::printf("how long each showed, in the starts that showed it: median / p90 / max ms\n");
    for (const auto& build : builds) {
        for (const auto& [what, spent] : (build.*returns).shown_ms) {
            std::printf("%-12s %-26s %s (%zu starts)\n", build.label.c_str(), what.c_str(), stats(spent).c_str(),
                        spent.size());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool starts = argc > 1 && std::string_view(argv[1]) == "start";
    const int first_build = starts ? 2 : 1;
    if (argc <= first_build) {
        std::fprintf(stderr, "usage: %s [start] label=demo-program ...\n", argv[0]);
        return 2;
    }
    std::vector<Build> builds;
    for (int i = first_build; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not label=program: %s\n", arg.c_str());
            return 2;
        }
        builds.push_back({arg.substr(0, equals), arg.substr(equals + 1), {}, {}, {}});
    }

    vorn::testing::tolerate_x_errors();
    XWindowProbe screen(kTitle);
    if (!screen.connected()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    // One build at a time owns the application's name on the bus and the window's title; the
    // builds take turns block by block.
    if (starts) {
        for (int block = 0; block < kBlocks; ++block) {
            for (auto& build : builds) {
                for (int round = 0; round < kStartsPerBlock; ++round) {
                    if (!timed_start(build, screen)) {
                        std::fprintf(stderr, "%s: a started window never showed the page\n", build.label.c_str());
                        return 1;
                    }
                }
            }
        }
        print("start", builds, &Build::started);
        return 0;
    }
    for (int block = 0; block < kBlocks; ++block) {
        for (auto& build : builds) {
            if (!changed_returns(build, screen)) {
                std::fprintf(stderr, "%s: a changed page's window did not come back\n", build.label.c_str());
                return 1;
            }
            for (int round = 0; round < kReloadedPerBlock; ++round) {
                if (!reloaded_return(build, screen)) {
                    std::fprintf(stderr, "%s: a reloaded page's window did not come back\n", build.label.c_str());
                    return 1;
                }
            }
        }
    }
    print("changed", builds, &Build::changed);
    print("reloaded", builds, &Build::reloaded);
    return 0;
}
