#pragma once

// What the window tests share: the stand-in core (vorn_shell_demo) started as a child, a probe that
// runs script in its page, and waiting for a state with a generous bound.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "json/json_doc.h"

namespace vorn::testing {

// Generous: a cold WebKit start under a software renderer, on a busy machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);
inline constexpr const char* kTitle = "Vorn Client";

// Polls `condition` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& condition);

std::unique_ptr<ChildProcess> start_demo(std::vector<std::string> args = {}, ChildProcess::Environment env = {});

// Runs `body` (the body of an async function) in the page and gives what the page reported:
// {"probe", "value"} when it returned, {"probe", "error"} when it threw (an Error as its text).
Json probe(ChildProcess& demo, std::string_view label, std::string_view body);

// The page has loaded and its bridge answers.
void expect_page_ready(ChildProcess& demo);

// The demo's output on the test's error stream, when the test failed.
void dump_on_failure(ChildProcess& demo);

}  // namespace vorn::testing
