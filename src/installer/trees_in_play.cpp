#include "installer/trees_in_play.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "fsutil/paths.h"
#include "runtime/timeout.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// How long a command sent as a game's end is heard waits for what the game wrote to be recorded
// (a few milliseconds as a rule, the record's syncs on a busy disk at worst), and how often it looks.
constexpr auto kGameEndRecordWait = std::chrono::seconds(3);
constexpr auto kGameEndRecordPoll = std::chrono::milliseconds(5);

// The trees games of this process run from now, one entry for each game.
struct GameInPlayHere {
    const TreesInPlay* holder = nullptr;
    std::vector<std::string> keys;
    // The game has ended; what it wrote is being recorded.
    bool ended = false;
};

std::mutex& in_play_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<GameInPlayHere>& games_in_play_here() {
    static std::vector<GameInPlayHere> games;
    return games;
}

std::string play_key(const fs::path& root) { return normalize_path_lexically(root).string(); }

// The latest game that holds `root` in play; none. Under the registry's lock.
const GameInPlayHere* game_holding(const fs::path& root) {
    const std::string key = play_key(root);
    const auto& games = games_in_play_here();
    for (auto it = games.rbegin(); it != games.rend(); ++it) {
        if (std::ranges::find(it->keys, key) != it->keys.end()) return &*it;
    }
    return nullptr;
}

bool an_ended_game_in_play() {
    std::lock_guard hold(in_play_lock());
    return std::ranges::any_of(games_in_play_here(), &GameInPlayHere::ended);
}

}  // namespace

TreesInPlay::TreesInPlay(std::vector<fs::path> roots, std::optional<std::string> profile_name)
    : roots_(std::move(roots)), profile_name_(std::move(profile_name)) {
    GameInPlayHere game{.holder = this, .keys = {}, .ended = false};
    for (const fs::path& root : roots_) game.keys.push_back(play_key(root));
    std::lock_guard hold(in_play_lock());
    games_in_play_here().push_back(std::move(game));
}

TreesInPlay::~TreesInPlay() {
    std::lock_guard hold(in_play_lock());
    std::erase_if(games_in_play_here(), [this](const GameInPlayHere& game) { return game.holder == this; });
}

void TreesInPlay::mark_ended() {
    std::lock_guard hold(in_play_lock());
    for (GameInPlayHere& game : games_in_play_here()) {
        if (game.holder == this) game.ended = true;
    }
}

bool tree_in_play(const fs::path& root) {
    std::lock_guard hold(in_play_lock());
    return game_holding(root) != nullptr;
}

bool running_game_in_play(const fs::path& root) {
    const std::string key = play_key(root);
    std::lock_guard hold(in_play_lock());
    return std::ranges::any_of(games_in_play_here(), [&key](const GameInPlayHere& game) {
        return !game.ended && std::ranges::find(game.keys, key) != game.keys.end();
    });
}

std::optional<TreePlayer> tree_player(const fs::path& root) {
    std::lock_guard hold(in_play_lock());
    const GameInPlayHere* game = game_holding(root);
    if (game == nullptr) return std::nullopt;
    const TreesInPlay& trees = *game->holder;
    return TreePlayer{.build_dir = trees.roots().empty() ? fs::path() : trees.roots().front(),
                      .profile_name = trees.profile_name()};
}

boost::asio::awaitable<void> wait_for_game_end_records() {
    const auto until = std::chrono::steady_clock::now() + kGameEndRecordWait;
    while (an_ended_game_in_play() && std::chrono::steady_clock::now() < until) co_await sleep_for(kGameEndRecordPoll);
}

}  // namespace vorn
