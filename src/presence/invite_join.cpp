/*
 * Brings the user to a friend's server after an invite. With games running, the address is written
 * into each game's folder and nothing is launched; otherwise a profile is chosen and started with
 * the server. The address is checked before either route, and most failures end on the friends
 * view. The launch itself is passed in, so the choice of route does not depend on how a game is
 * started.
 */
#include "presence/invite_join.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/process_flags.h"
#include "app/window_behaviour.h"
#include "fsutil/stored_json.h"
#include "fsutil/unicode_text.h"
#include "launch/game_launch.h"
#include "launch/server_address.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace {

void open_friends(AppState& st) {
    if (st.shell == nullptr) return;
    show_main_window(*st.shell);
    navigate_to_friends(*st.shell);
}

// Every running game gets the server; false when none could be written.
bool write_join_requests(AppState& st, const std::vector<RunningGame>& games, std::string_view server) {
    bool written = false;
    for (const RunningGame& game : games) {
        auto profile = load_profile(st.profiles, game.profile_id);
        // A game whose profile or folders cannot be used is skipped, so the remaining games still
        // get the request.
        if (!profile || !check_profile_folders(st.profiles, *profile)) continue;
        auto folder = profile_game_dir(st.profiles, *profile);
        if (!folder) continue;
        // The write stands left of `||` on purpose: the other way round, the first success would
        // short-circuit the writes for all later games.
        written = write_file_atomic(*folder / kJoinRequestFile, server).has_value() || written;
    }
    return written;
}

void report_failed_join(AppState& st, const AppError& error) {
    std::fprintf(stderr, "[vorn] invite join failed: %s\n", app_error_message(error).c_str());
    open_friends(st);
}

// The selected profile wins only if it still loads; otherwise the first listed one is taken, and
// null means there is none to start.
std::optional<std::string> profile_to_launch(AppState& st) {
    const auto selected = st.settings ? st.settings->snapshot().selected_profile : std::nullopt;
    if (selected) {
        if (auto profile = load_profile(st.profiles, *selected)) return profile->id;
    }
    auto all = list_profiles(st.profiles);
    if (!all || all->empty()) return std::nullopt;
    return all->front().id;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> launch_for_invite(AppState& st, std::string profile_id,
                                                              std::optional<std::string> server) {
    // shared_from_this needs `st` to be owned by a shared_ptr already; the launch gets its own
    // share of the state.
    auto launching = launch_profile(st.shared_from_this(), std::move(profile_id), std::move(server));
    co_return co_await std::move(launching);
}

boost::asio::awaitable<void> join_friend_server(std::shared_ptr<AppState> st, std::optional<std::string> server,
                                                InviteLaunch launch) {
    process_flags().pending_friends_nav = false;
    if (!st) co_return;

    // A friend chooses this text, and it goes to the game's command line: a refused address is
    // never traded for the profile's own server.
    const auto address = server ? invite_server_address(*server) : std::nullopt;
    // Blank text counts as no server, not as a refused one: "   " leaves this false and the
    // profile starts anyway.
    const bool refused = server && !address && !trim_unicode(*server).empty();
    const auto games = st->games.running_games();
    if (!games.empty()) {
        // An invite without a usable address has nothing to write, so it opens the friends view
        // too.
        if (!address || !write_join_requests(*st, games, *address)) open_friends(*st);
        co_return;
    }

    if (refused) {
        report_failed_join(*st, AppError::invalid("The invite's server address is not valid"));
        co_return;
    }
    auto profile_id = profile_to_launch(*st);
    if (!profile_id) {
        if (st->shell != nullptr) show_main_window(*st->shell);
        co_return;
    }
    // The server goes as the invite gave it: the launch reads it as the user would type it.
    auto starting = launch(*st, std::move(*profile_id), std::move(server));
    auto started = co_await std::move(starting);
    if (!started) report_failed_join(*st, started.error());
}

}  // namespace vorn
