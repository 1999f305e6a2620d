#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "installer/install_progress.h"
#include "installer/installed_index.h"

namespace vorn {

struct AppState;

inline constexpr std::string_view kInstallBusyMessage = "Another download is already running";

// Everything one profile needs to run: the client build of its channel (and pinned Minecraft
// version), the vanilla files, the unpacked resources and the singleplayer files, recorded in
// installed.json. One at a time per process: a second call while one runs fails at once with a
// conflict. Progress goes to the page as "install://progress" events tagged with `profile_id`.
boost::asio::awaitable<Result<InstalledBuild>> install_for_profile(AppState& st, std::string profile_id,
                                                                   std::string channel,
                                                                   std::optional<std::string> minecraft_version,
                                                                   bool verify);

// The real body, run under the install lock when mock mode is off.
boost::asio::awaitable<Result<InstalledBuild>> perform_install(AppState& st, std::string profile_id,
                                                               std::string channel,
                                                               std::optional<std::string> minecraft_version,
                                                               bool verify, std::shared_ptr<ProgressCounters> counters);

// The mock-mode body: a simulated install that writes only installed.json.
boost::asio::awaitable<Result<InstalledBuild>> mock_install(AppState& st, std::string profile_id,
                                                            std::string channel,
                                                            std::optional<std::string> minecraft_version,
                                                            std::shared_ptr<ProgressCounters> counters);

// Reads installed.json afresh, puts `build` under its index key (replacing what was there), keeps
// `newest_offered` as the newest build version of the build's channel unless a newer one is kept,
// and writes the whole index back.
Result<void> record_installed_build(const std::filesystem::path& data_dir, std::string_view build_key,
                                    const InstalledBuild& build, const std::optional<std::string>& newest_offered);

// Where server.jar files live: `data_dir`/shared/servers.
std::filesystem::path servers_dir(const std::filesystem::path& data_dir);

}  // namespace vorn
