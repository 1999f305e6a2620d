#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vorn {

// The trees a game of the user's runs from, held as in play for as long as this lives: what that
// game writes there while it runs refuses no other launch, and its end takes it into the record.
// The first root is the game's build folder; `profile_name` names the profile it plays, when known.
class TreesInPlay {
public:
    explicit TreesInPlay(std::vector<std::filesystem::path> roots, std::optional<std::string> profile_name = {});
    ~TreesInPlay();
    TreesInPlay(const TreesInPlay&) = delete;
    TreesInPlay& operator=(const TreesInPlay&) = delete;

    const std::vector<std::filesystem::path>& roots() const { return roots_; }
    const std::optional<std::string>& profile_name() const { return profile_name_; }

    // The game has ended; the trees stay in play only until what it wrote is recorded
    // (`wait_for_game_end_records`). Marked before the page is told, so that what the user does
    // next waits for that record.
    void mark_ended();

private:
    std::vector<std::filesystem::path> roots_;
    std::optional<std::string> profile_name_;
};

// Whether a game of this process runs from the tree `root` now.
bool tree_in_play(const std::filesystem::path& root);

// Whether a game of this process that has not ended runs from the tree `root` now.
bool running_game_in_play(const std::filesystem::path& root);

// Who holds the tree `root` in play now: the build folder of that game and its profile's name.
struct TreePlayer {
    std::filesystem::path build_dir;
    std::optional<std::string> profile_name;
};
std::optional<TreePlayer> tree_player(const std::filesystem::path& root);

// A command sent as the page hears of a game's end (Verify files, a data-folder move) comes while
// what the game wrote is still being recorded, and would find its trees in play or unlike their
// record. Waits until no ended game holds trees in play, for at most a moment the user does not
// notice; after that the command goes on and judges the trees as they are.
boost::asio::awaitable<void> wait_for_game_end_records();

}  // namespace vorn
