#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "app/settings.h"
#include "installer/installed_index.h"
#include "launch/game_output.h"
#include "json/json_record.h"
#include "profiles/profile.h"

namespace vorn {

struct AppState;
struct ProfileStore;
class Shell;

// Starts a game instance of the profile; `server`, when not blank, is joined right after start.
// Answers the instance id.
boost::asio::awaitable<Result<std::string>> launch_profile(std::shared_ptr<AppState> st, std::string profile_id,
                                                           std::optional<std::string> server);

// The game's command line after the program name.
Result<std::vector<std::string>> build_game_args(const Profile& profile, const InstalledBuild& build,
                                                 const std::filesystem::path& game_dir,
                                                 const std::filesystem::path& assets_dir,
                                                 const std::string& account_name, const std::string& account_uuid,
                                                 const std::string& access_token);

// An environment as the game receives it: names compared exactly, first setting kept in place.
class GameEnvironment {
public:
    static GameEnvironment from_process();
    explicit GameEnvironment(std::vector<std::pair<std::string, std::string>> variables = {})
        : variables_(std::move(variables)) {}

    void set(const std::string& name, std::string value);
    void remove(const std::string& name);
    std::optional<std::string> get(const std::string& name) const;
    std::vector<std::string> entries() const;  // "NAME=value"

private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

// What the launch decides about the game's environment, gathered before it is applied.
struct LaunchEnvInputs {
    std::string resources_dir;
    std::optional<std::uint32_t> memory_mb;
    std::string api_base;
    std::optional<std::string> handoff_code;
    BuildVariant build_variant = BuildVariant::Vanilla;
    std::optional<std::string> profile_ui_mode;
    std::string settings_ui_mode;
    std::optional<std::string> java;        // only when the file exists
    std::optional<std::string> server_jar;  // only when the file exists
    std::map<std::string, std::string> profile_env;
};

// Applies the launcher's variables, then the profile's own, which come last and win.
void apply_launch_env(GameEnvironment& env, const LaunchEnvInputs& in);

// Copies the client build's own assets into the vanilla assets of the build; never fails (a
// namespace that cannot be merged is reported on standard error and skipped). Below the folder
// that holds `destination` no link is followed, and only plain files are written, none waited for.
void overlay_client_assets(const std::filesystem::path& source, const std::filesystem::path& destination);

// The last checks before the game starts, made once nothing that takes long is left: the profile's
// folders, the stored files that decide what runs, everything the install hands the game
// (`check_launched_programs`) and its files against their record (`check_install_record`), each
// tree walked once for both. The file systems of the trees are judged before, once the build to
// run is known (`check_install_file_systems`).
Result<void> check_before_start(const ProfileStore& store, const Profile& profile,
                                const std::filesystem::path& executable, const InstalledBuild& build);

Result<void> mark_profile_played(const ProfileStore& store, const std::string& profile_id);

// The window step after a start. "hide" hides the window until the game ends; "close" hides it to
// the tray, whose icon brings it back. Where no tray shows the icon, both minimise it instead, so
// the task bar still holds it, and the game's end brings it back.
LaunchWindowStep apply_launch_window_action(Shell& shell, OnLaunch on_launch);

}  // namespace vorn
