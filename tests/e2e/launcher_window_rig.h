#pragma once

// What the window tests of the real launcher share: a loopback site that serves the built page with
// a test's driver script in its head, the launcher started on it in mock mode with its folders in a
// test's own home, and a screenshot of its window. Each test keeps its own driver and its readings.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "x_window_probe.h"

namespace vorn::testing {

inline constexpr const char* kLauncherTitle = "Vorn Client";

// The built page's file for `request`, as the launcher would embed it; the index page gets a
// <script> for `driver_path` in its head. A path that climbs out of the page's folder finds nothing.
TestResponse serve_page_file(const RecordedRequest& request, std::string_view driver_path);

// The page's files from `site`, whatever no route of the test answers.
void serve_page(TestServer& site, std::string driver_path);

// Serves `script` at `driver_path`, each mark (such as "@ASK@") replaced wherever it stands.
using ScriptMarks = std::vector<std::pair<std::string, std::string>>;
void serve_driver(TestServer& site, std::string driver_path, std::string script, const ScriptMarks& marks = {});

// The launcher's folders in `home` for a first start: the automatic update check stays off (mock
// mode always finds an update, and its simulated install would cover the screens with notices)
// and the data starts in `home`'s "data-at-start": without the pointer a launcher whose program
// folder is writable keeps its data beside the program, shared by every run of the build.
// Answers the application folder.
std::filesystem::path prepare_first_start(const TempDir& home);

// The launcher in a development run on sample data, with its folders in `home` and its page from
// `site`; `arguments` follow the program's name, and `changes` replace or add environment entries
// (the real services at an address nobody answers, say).
std::unique_ptr<ChildProcess> start_mock_launcher(const TempDir& home, const TestServer& site,
                                                  std::vector<std::string> arguments = {},
                                                  const ChildProcess::Environment& changes = {});

// A start shows the window a few seconds after its setup unless something showed it by then, so
// a window put in the tray before that comes back, as the start means it to. A test that puts the
// window away soon after the start waits past that show first: `up` is any moment after the
// launcher's setup (its page seen running, say).
void wait_past_the_delayed_show(std::chrono::steady_clock::time_point up);

// Takes a picture of the screen's rectangle `at` into `file`; why none was taken, if none was.
// The page may have drawn a change that the window shows a little later (a window just mapped, a
// transition ending), so the picture is kept once two grabs in a row agree.
std::optional<std::string> shoot_window(const XWindowProbe::Geometry& at, const std::filesystem::path& file,
                                        std::chrono::milliseconds patience);

// Whether a Secret Service answers on the session bus.
bool secret_service_on_bus();

// A keyring of the test's own on the session bus, its login collection unlocked, kept in `home`.
std::unique_ptr<ChildProcess> start_keyring(const TempDir& home);

}  // namespace vorn::testing
