#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "app/events.h"
#include "updater/release.h"

namespace vorn {

struct AppState;

inline constexpr std::string_view kUpdateProgressEvent = "update://progress";

// Where an update goes and how the launcher comes back on it: the installed program file and the
// shell's restart. Tests point it at a copy of a program in a folder of their own.
struct UpdateTarget {
    std::filesystem::path program;
    std::function<void()> restart;
};

// The running program and the shell's restart.
Result<UpdateTarget> running_program_target(AppState& st);

// Emits "update://progress"; a page that is gone is no failure.
void emit_update_progress(EventEmitter* app, const UpdateProgress& progress);

// Asks the endpoint for a release newer than the running launcher. None when there is no updater
// (no public key) or nothing newer.
boost::asio::awaitable<Result<std::optional<Release>>> check_for_update(AppState& st);

// The `update_check` command: the release found, or none.
boost::asio::awaitable<Result<std::optional<UpdateInfo>>> update_check(AppState& st);

// The `update_install` command: downloads the package with progress events, checks its signature,
// puts it in place of `target.program` and restarts. Returns only when it failed (or after the
// restart was asked for, which ends the process).
boost::asio::awaitable<Result<void>> update_install(AppState& st, UpdateTarget target);

}  // namespace vorn
