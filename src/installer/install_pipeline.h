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
#include "installer/manifest_floor.h"

namespace vorn {

struct AppState;

inline constexpr std::string_view kInstallBusyMessage = "Another download is already running";

// Who asks for the install. Both get the installed build when the service cannot be reached; only
// a launch also gets it when the channel's manifest cannot be had, is refused (a signature that
// does not match, one the rollback floor refuses) or offers no build for it: no answer of the service
// takes away a game the user already has. An install or a verify answers that error.
enum class InstallPurpose { Install, Launch };

// What Verify files moved out of the trees it repaired, since the install did not put it there:
// how many entries, and the folder in the profile's game folder that holds them.
struct SetAsideEntries {
    std::size_t count = 0;
    std::filesystem::path folder;
};

// Everything one profile needs to run: the client build of its channel (and pinned Minecraft
// version), the vanilla files, the unpacked resources and the singleplayer files, recorded in
// installed.json. One at a time per process: a second call while one runs fails at once with a
// conflict. Progress goes to the page as "install://progress" events tagged with `profile_id`.
// Verify files then leaves the trees a launch runs from exactly as the install put them: whatever
// else lies there is moved into the profile's game folder, "set-aside/<time>", never deleted,
// and said in `set_aside` (left empty when nothing was moved).
boost::asio::awaitable<Result<InstalledBuild>> install_for_profile(AppState& st, std::string profile_id,
                                                                   std::string channel,
                                                                   std::optional<std::string> minecraft_version,
                                                                   bool verify,
                                                                   InstallPurpose purpose = InstallPurpose::Install,
                                                                   std::optional<SetAsideEntries>* set_aside = nullptr);

// The real body, run under the install lock when mock mode is off.
boost::asio::awaitable<Result<InstalledBuild>> perform_install(AppState& st, std::string profile_id,
                                                               std::string channel,
                                                               std::optional<std::string> minecraft_version,
                                                               bool verify, std::shared_ptr<ProgressCounters> counters,
                                                               InstallPurpose purpose = InstallPurpose::Install);

// The mock-mode body: a simulated install that writes only installed.json.
boost::asio::awaitable<Result<InstalledBuild>> mock_install(AppState& st, std::string profile_id,
                                                            std::string channel,
                                                            std::optional<std::string> minecraft_version,
                                                            std::shared_ptr<ProgressCounters> counters);

// Reads installed.json afresh, puts `build` under its index key (replacing what was there), keeps
// the floor of the manifest it came from for the build's channel (`keep_manifest_floor`; none for
// the mock install), with `floors_anew` in place of the floors kept for the channel before, and
// writes the whole index back.
Result<void> record_installed_build(const std::filesystem::path& data_dir, std::string_view build_key,
                                    const InstalledBuild& build, const std::optional<ManifestFloorMark>& floor,
                                    bool floors_anew = false);

// Where server.jar files live: `data_dir`/shared/servers.
std::filesystem::path servers_dir(const std::filesystem::path& data_dir);

// Verify files' repair of the folders of an install, before it hashes their files: every folder
// of the user's from below `data_dir` down to `root`, and every folder in `root`, is made the
// user's alone (`make_folder_private`), parents first and never through a link. A folder of
// another account is left for the launch to refuse by name. Blocking.
void make_install_folders_private(const std::filesystem::path& data_dir, const std::filesystem::path& root);

}  // namespace vorn
