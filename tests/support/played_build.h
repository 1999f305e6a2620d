#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_process.h"

namespace vorn::testing {

// The one Minecraft account of a played build, and the token its credential entry holds.
inline constexpr const char* kPlayerUuid = "0b5ee2b1c0b94d5f9a56b1a1c2d3e4f5";
inline constexpr const char* kPlayerToken = "mc-access-token-0123456789";

// The forms a build's program takes: the client itself, or a start script that runs the client as
// its child (the process the launcher starts is then the shell). Either way the client runs its
// singleplayer Java as a child of its own.
enum class GameShape { Compiled, StartScript };

// "Compiled" or "StartScript", for the names of tests run in each form.
std::string shape_name(GameShape shape);
void PrintTo(GameShape shape, std::ostream* out);

// The texts of the launcher's own console lines of `instance` that `host` has sent so far, in order.
std::vector<std::string> launcher_lines(const HostProcess& host, const std::string& instance);

// Host arguments that hold the launcher at its pause point `point`, every time it gets there, until
// `release_pause_point`; every other point passes. The program and its marks lie in `home`. A held
// launcher goes on by itself after a minute, so that a test that fails leaves nothing waiting.
std::vector<std::string> hold_at_pause_point(const std::filesystem::path& home, const std::string& point);
// The file that appears once the launcher is held at `point`.
std::filesystem::path pause_point_held(const std::filesystem::path& home, const std::string& point);
void release_pause_point(const std::filesystem::path& home, const std::string& point);

// How long a game of the fake client, a move of a small data folder or a restart may take on a
// machine busy with other builds.
inline constexpr std::chrono::seconds kPlayTimeout{60};

// A recorded build that plays through the host: a data folder in the application folder below
// `home` with the "stable" build, whose program is the fake game client, one Minecraft account and
// profiles written as files; hosts started in real mode with the service unreachable and the
// account's token cached, so that the build plays offline as it is.
class PlayedBuild {
public:
    explicit PlayedBuild(std::filesystem::path home);

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& data() const { return data_; }
    const std::filesystem::path& build_dir() const { return build_dir_; }

    // The build's program made from `fake_game` in the form `shape`, the account and the build's
    // entry in installed.json (its members replaced by `build_extra`'s). Nothing is recorded yet.
    void seed(const std::filesystem::path& fake_game, const nlohmann::json& build_extra = nlohmann::json::object(),
              GameShape shape = GameShape::Compiled) const;
    // Rewrites the build's entry in installed.json with `build_extra`'s members.
    void write_installed(const nlohmann::json& build_extra) const;
    // A profile of the build whose game follows `steps` (the fake client's FAKE_GAME_STEPS).
    void write_profile(const std::string& id, const std::string& steps,
                       const nlohmann::json& extra = nlohmann::json::object()) const;
    // What Verify files leaves: the trees at `roots` proven and recorded as they are now.
    void prove(const std::vector<std::filesystem::path>& roots) const;

    struct Start {
        std::map<std::string, std::string> env = {};
        std::vector<std::string> host_args = {};
        // What the credential store holds under the account's token entry; none leaves it out.
        std::optional<std::string> cached_token = cached_token_text(kPlayerToken);
        // Runs the host as another account (`command_as`), from `program` where that account can
        // run it (`place_program`).
        std::vector<std::string> run_under = {};
        std::filesystem::path program = {};
    };
    // A host on `home`; unless `env` names one, the service is a port that refuses at once.
    std::unique_ptr<HostProcess> start(Start options) const;
    std::unique_ptr<HostProcess> start() const { return start(Start{}); }

    // The token entry's text for `token`, valid for years.
    static std::string cached_token_text(const std::string& token);

    // The launch's answer once its game has ended and its end is settled, or its refusal.
    nlohmann::json play(HostProcess& host, const std::string& profile) const;
    // Waits until the instance's game has ended and the page has heard it; how it ended, or null.
    static nlohmann::json end_of(HostProcess& host, const std::string& instance);
    // The end reaches the page before its instance leaves the table and before what the game wrote
    // is recorded, while its trees stay in play: waits for both, as a test must before it launches
    // the profile again or changes the build's folder.
    void wait_until_settled(HostProcess& host) const;
    // Moves the data folder to `to` and waits for the restart that follows, then ends the host;
    // the move's last progress.
    static nlohmann::json move(HostProcess& host, const std::filesystem::path& to);

private:
    std::filesystem::path home_;
    std::filesystem::path data_;
    std::filesystem::path build_dir_;
};

}  // namespace vorn::testing
