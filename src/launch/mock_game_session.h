#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json/json_doc.h"
#include "launch/game_output.h"
#include "launch/running_games.h"
#include "profiles/profile.h"
#include "runtime/cancel_signal.h"

namespace vorn {

struct AppState;
class Shell;

// What the mock session shows of the installed build.
struct SessionBuild {
    std::string channel;
    std::string version;
    std::string minecraft_version;
    std::string executable;  // relative to the build's folder, as recorded
};

struct MockGameSession {
    std::shared_ptr<AppState> st;
    Shell* shell = nullptr;
    Profile profile;
    SessionBuild build;
    std::filesystem::path game_dir;
    std::string instance_id;
    std::shared_ptr<GameLogBuffer> buffer;
    std::shared_ptr<CancelSignal> kill_switch;
    LaunchWindowStep window_step = LaunchWindowStep::None;
};

// The fixture's line templates with "{version}", "{mc}", "{gamedir}" and "{mods}" filled in, in
// that order (a value put in earlier is searched by the later ones); elements that are not texts
// are passed over.
std::vector<std::string> fill_log_placeholders(const Json& fixture_lines, const std::string& version,
                                               const std::string& minecraft_version, const std::string& game_dir,
                                               std::uint64_t mod_count);

// Starts the imitation of a game for mock mode: the fixture lines, then a minute of server lines
// ending "exited", or a crash line and a crash report ending "crashed" when the profile's name
// says crash; the kill switch ends it "killed".
void start_mock_game_session(MockGameSession session);

}  // namespace vorn
