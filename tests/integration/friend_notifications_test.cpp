/*
 * Checks how a friend event becomes a desktop notification and how joining a friend's server plays
 * out. Texts and the show-or-not rule are tested as plain functions by table; the rest runs
 * against a fake shell and a fake notifier that record what reaches them. A shown notification
 * sets the process-wide pending_friends_nav flag, the next focus uses it up to open the friends
 * view, and a click or a join clears it. A join writes a file for running games or launches a
 * profile when none runs, and falls back to the friends view when it can do neither.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.h"
#include "app/process_flags.h"
#include "app/window_behaviour.h"
#include "fsutil/file_bytes.h"
#include "fsutil/unicode_text.h"
#include "platform/shell.h"
#include "presence/friend_notifications.h"
#include "presence/invite_join.h"
#include "profiles/profile_store.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

WsEvent request_from(std::string name) { return {WsEvent::FriendRequest{"r1", UserRef{"u2", std::move(name), {}}}}; }
// A missing server and an empty one are different inputs, and the texts below tell them apart.
WsEvent invite_from(std::string name, std::optional<std::string> server) {
    return {WsEvent::Invite{UserRef{"u2", std::move(name), {}}, std::move(server)}};
}

TEST(FriendToastTexts, FollowTheLanguageAndTheEvent) {
    struct Case {
        const char* label;
        const char* language;
        WsEvent event;
        const char* title;
        const char* body;
        std::optional<std::string> button;
    };
    // An empty server still counts as a server, so its body ends after "Join them on ". Names and
    // servers come from other people and must go in as plain data: if "{}{0}" were read as a
    // format string, it would be filled in or fail.
    const Case cases[] = {
        {"request, system language", "system", request_from("Alex"), "Alex sent you a friend request",
         "Open Vorn to accept it.", std::nullopt},
        {"request, German with a region", "de-AT", request_from("Alex"), "Freundschaftsanfrage von Alex",
         "Öffne Vorn, um sie anzunehmen.", std::nullopt},
        {"upper-case DE is not German", "DE", request_from("Alex"), "Alex sent you a friend request",
         "Open Vorn to accept it.", std::nullopt},
        {"invite with a server", "en", invite_from("Alex", "mc.example.net"), "Invite from Alex",
         "Join them on mc.example.net", "Join"},
        {"invite without a server", "de", invite_from("Alex", std::nullopt), "Einladung von Alex", "Spiel mit",
         "Beitreten"},
        {"invite with an empty server", "en", invite_from("Alex", ""), "Invite from Alex", "Join them on ", "Join"},
        {"braces in a name stay as they are", "en", invite_from("{}{0}", "{1}"), "Invite from {}{0}", "Join them on {1}",
         "Join"},
    };
    for (const auto& c : cases) {
        auto toast = friend_toast_for(c.event, german_language(c.language));
        ASSERT_TRUE(toast.has_value()) << c.label;
        EXPECT_EQ(toast->notification.title, c.title) << c.label;
        EXPECT_EQ(toast->notification.body, c.body) << c.label;
        EXPECT_EQ(toast->notification.button, c.button) << c.label;
    }
    // Events that change the friends list or a status without asking the user for anything give no
    // notification.
    for (const WsEvent& quiet : {WsEvent{WsEvent::Presence{"u", "online", {}, {}}}, WsEvent{WsEvent::FriendAdded{}},
                                 WsEvent{WsEvent::FriendRemoved{"u"}}, WsEvent{WsEvent::Hello{"me", {}}}}) {
        EXPECT_FALSE(friend_toast_for(quiet, false).has_value());
    }
}

TEST(FriendToastTexts, ShowUnlessTheWindowIsInFront) {
    struct Case {
        const char* label;
        std::optional<bool> visible, minimized, focused;
        bool shown;
    };
    // A notification is held back only when the window is known to be visible and focused and is
    // not known to be minimised. An unknown answer leans a different way for each query: (true,
    // unknown, true) shows nothing, while (true, false, unknown) shows the notification.
    const Case cases[] = {
        {"no window", std::nullopt, std::nullopt, std::nullopt, true},
        {"hidden in the tray", false, std::nullopt, std::nullopt, true},
        {"visible but minimised", true, true, std::nullopt, true},
        {"visible, in front, focused", true, false, true, false},
        {"visible, not focused", true, false, false, true},
        {"focus query failed", true, false, std::nullopt, true},
        {"minimised query failed, focused", true, std::nullopt, true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(toast_wanted(c.visible, c.minimized, c.focused), c.shown) << c.label;
}

// A window whose answers the test sets, counting the times it is brought up.
class FakeShell final : public Shell {
public:
    void show_window() override { ++shown; }
    void hide_window() override {}
    void minimize_window() override {}
    void unminimize_window() override {}
    void focus_window() override {}
    std::optional<bool> window_visible() override { return visible; }
    std::optional<bool> window_minimized() override { return minimized; }
    std::optional<bool> window_focused() override { return focused; }
    Result<void> create_tray() override { return {}; }
    void quit(int) override {}
    void restart() override {}
    // Runs the work at once on the caller's thread, so its effects are there when post returns and
    // the tests need no event loop.
    void post(std::function<void()> work) override { work(); }
    // Joins run on the runtime while the test's own thread reads the events, hence the lock here
    // and in emitted(). An entry is the event name, a space and the payload as JSON, so a text
    // payload keeps its quotes.
    void emit(std::string_view event, const OrderedJson& payload) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string(event) + " " + payload.dump());
    }
    std::vector<std::string> emitted() {
        std::lock_guard lock(mutex);
        return events;
    }

    // The window starts out hidden, so a test that leaves these alone gets its notifications
    // shown.
    std::optional<bool> visible = false, minimized = false, focused = false;
    std::atomic<int> shown{0};
    std::mutex mutex;
    std::vector<std::string> events;
};

// A successful show adds to both lists, so activations[i] is the click handler of shown[i]. While
// broken is set, show fails and records neither.
class FakeNotifier final : public Notifier {
public:
    Result<void> show(const DesktopNotification& notification, std::function<void()> on_activate) override {
        if (broken) return fail(AppError::internal("no notification server"));
        shown.push_back(notification);
        activations.push_back(std::move(on_activate));
        return {};
    }
    bool broken = false;
    std::vector<DesktopNotification> shown;
    std::vector<std::function<void()>> activations;
};

class InviteJoin : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag belongs to the process and outlives a test, so a mark left by an earlier one
        // has to go first.
        process_flags().pending_friends_nav = false;
        st->shell = &shell;
        st->notifier = &notifier;
        st->executor = runtime.executor();
        st->paths.app_dir = dir.path();
        st->paths.data_dir = dir.path();
        st->paths.profiles_dir = dir / "profiles";
        st->paths.instances_dir = dir / "instances";
        st->paths.default_game_dir = dir / "game";
        std::filesystem::create_directories(st->paths.profiles_dir);
        std::filesystem::create_directories(st->paths.default_game_dir);
        // Assigned after the folders above are filled in, because it takes over their values as
        // they are at this point.
        st->profiles.paths = st->paths;
        st->settings = std::make_unique<SettingsStore>(dir / "settings.json", load_settings_file(dir / "settings.json"));
    }

    // Registers a game without starting a process. Every call makes a new instance id, so two
    // games of one profile are two entries, and the id is kept for end_games to remove.
    void run_game(std::string profile_id) {
        RunningGames::Entry entry;
        entry.game = RunningGame{new_instance_id(), std::move(profile_id), "name", std::nullopt, 0};
        running.push_back(entry.game.instance_id);
        st->games.insert(std::move(entry));
    }

    void end_games() {
        for (const auto& id : running) st->games.remove(id);
        running.clear();
    }

    // Runs the join with a launch that records what it was asked and answers `outcome`.
    void join(std::optional<std::string> server, Result<std::string> outcome = std::string("abc")) {
        // Stands in for the real launch. It notes the profile and the server it was given before
        // it answers, so a launch that fails is recorded as well.
        InviteLaunch launch = [this, outcome](AppState&, std::string profile,
                                              std::optional<std::string> quick) -> boost::asio::awaitable<Result<std::string>> {
            launches.emplace_back(std::move(profile), std::move(quick));
            co_return outcome;
        };
        std::promise<void> done;
        auto future = done.get_future();
        // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
        // parameters in its own frame, while captures would be gone with this temporary lambda as
        // soon as the statement ends.
        runtime.spawn([](std::shared_ptr<AppState> state, std::optional<std::string> s, InviteLaunch l,
                         std::promise<void> p) -> boost::asio::awaitable<void> {
            auto joining = join_friend_server(std::move(state), std::move(s), std::move(l));
            co_await std::move(joining);
            p.set_value();
        }(st, std::move(server), std::move(launch), std::move(done)));
        // The promise is set after the join has finished, so once this wait succeeds the test can
        // read launches and the join files without a lock. A join that hangs fails the test after
        // 20 seconds.
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    }

    // No file gives nullopt, which keeps "nothing was written" apart from an empty file.
    std::optional<std::string> join_file(const std::filesystem::path& folder) {
        auto text = read_file_bytes(folder / kJoinRequestFile);
        if (!text) return std::nullopt;
        return *text;
    }

    bool sent_to_friends() {
        auto events = shell.emitted();
        return std::find(events.begin(), events.end(), R"(app://navigate "friends")") != events.end();
    }

    Runtime runtime;
    testing::TempDir dir;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
    FakeShell shell;
    FakeNotifier notifier;
    std::vector<std::pair<std::string, std::optional<std::string>>> launches;
    std::vector<std::string> running;
};

TEST_F(InviteJoin, AShownNotificationMarksTheFriendsViewAndAFocusedWindowShowsNone) {
    shell.visible = true;
    shell.focused = true;
    show_friend_toast(*st, request_from("Alex"));
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_FALSE(process_flags().pending_friends_nav.load());

    // Focus is the one thing that changes: the window is still visible and not minimised, and that
    // is enough for a notification.
    shell.focused = false;
    show_friend_toast(*st, invite_from("Alex", "mc.example.net"));
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].button, std::optional<std::string>("Join"));
    EXPECT_TRUE(process_flags().pending_friends_nav.load());

    // A failing notification service leaves a line, and no mark.
    notifier.broken = true;
    // The invite above left the mark set. Without this reset the last check could not tell an old
    // mark from one set by the failed notification.
    process_flags().pending_friends_nav = false;
    ::testing::internal::CaptureStderr();
    show_friend_toast(*st, request_from("Alex"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vorn] toast failed: no notification server\n");
    EXPECT_FALSE(process_flags().pending_friends_nav.load());
}

// The window that next gets the focus, from the tray or at a game's end, opens the friends view
// only for a notification the user saw: one that could not be shown explains nothing.
TEST_F(InviteJoin, TheNextFocusOpensTheFriendsViewOnlyAfterAShownNotification) {
    struct Case {
        const char* label;
        WsEvent event;
        bool broken;
    };
    const Case cases[] = {
        {"a request shown", request_from("Alex"), false},
        {"an invite shown", invite_from("Alex", "mc.example.net"), false},
        {"a request no server could show", request_from("Alex"), true},
        {"an invite no server could show", invite_from("Alex", std::nullopt), true},
    };
    shell.visible = false;  // put away: in the tray, or hidden for a game
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        process_flags().pending_friends_nav = false;
        shell.events.clear();
        notifier.broken = c.broken;
        ::testing::internal::CaptureStderr();
        // Captured to keep the failure line of the broken cases out of the test output; its text
        // is checked in the test above.
        show_friend_toast(*st, c.event);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(process_flags().pending_friends_nav.load(), !c.broken);

        shell.visible = true;
        shell.focused = true;
        // Gaining focus uses the mark up: it navigates if the mark is set and clears it, which is
        // why the second call below finds nothing to do.
        on_focus_gained(shell);
        EXPECT_EQ(sent_to_friends(), !c.broken);
        // However the focus bounces afterwards, one notification navigates at most once.
        shell.events.clear();
        on_focus_gained(shell);
        EXPECT_FALSE(sent_to_friends());
        // Puts the window away again. Left visible and focused, it would suppress the next case's
        // notification, and no mark would be set.
        shell.visible = false;
        shell.focused = false;
    }
}

TEST_F(InviteJoin, ClickingARequestBringsUpTheFriendsViewOnce) {
    show_friend_toast(*st, request_from("Alex"));
    ASSERT_EQ(notifier.activations.size(), 1u);
    // Runs the handler that the notifier was given, as a click would. It shows the window,
    // navigates and clears the mark in one go.
    notifier.activations[0]();
    EXPECT_EQ(shell.shown.load(), 1);
    EXPECT_TRUE(sent_to_friends());
    EXPECT_FALSE(process_flags().pending_friends_nav.load()) << "the focus that follows does not navigate again";
}

// The default profile is not saved here, and its game still resolves to default_game_dir. Two
// games share the folder of p2, which must not upset the writing.
TEST_F(InviteJoin, AnInviteWritesTheTrimmedServerIntoEveryRunningGame) {
    Profile other;
    other.id = "p2";
    other.game_dir = (dir / "p2-game").string();
    std::filesystem::create_directories(dir / "p2-game");
    ASSERT_TRUE(save_profile(st->profiles, other));
    run_game("default");
    run_game("p2");
    run_game("p2");
    // Set by hand to show that a join clears a mark left by the notification, although it opens no
    // view itself.
    process_flags().pending_friends_nav = true;
    join(std::string(" mc.example.net "));
    EXPECT_EQ(join_file(st->paths.default_game_dir), std::optional<std::string>("mc.example.net"));
    EXPECT_EQ(join_file(dir / "p2-game"), std::optional<std::string>("mc.example.net"));
    EXPECT_EQ(shell.shown.load(), 0) << "the window is left alone";
    EXPECT_TRUE(launches.empty());
    EXPECT_FALSE(process_flags().pending_friends_nav.load());
}

// The join file goes into the game's folder: not into a folder the user chose that others may
// write now.
TEST_F(InviteJoin, AnInviteWritesNothingIntoAChosenFolderOthersMayWrite) {
    Profile other;
    other.id = "p2";
    other.game_dir = (dir / "shared" / "p2-game").string();
    std::filesystem::create_directories(dir / "shared" / "p2-game");
    ASSERT_TRUE(save_profile(st->profiles, other));
    // The parent is opened to everyone, not p2-game itself: a writable folder higher up is enough
    // to refuse the write. Setting the mode explicitly keeps the umask out of it.
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(0777));
    run_game("default");
    run_game("p2");
    join(std::string("mc.example.net"));
    // One refused folder does not stop the join, and the other running game still gets its file.
    EXPECT_EQ(join_file(st->paths.default_game_dir), std::optional<std::string>("mc.example.net"));
    EXPECT_EQ(join_file(dir / "shared" / "p2-game"), std::nullopt);
}

TEST_F(InviteJoin, WithAGameRunningButNothingToWriteTheFriendsViewOpens) {
    struct Case {
        const char* label;
        std::optional<std::string> server;
        const char* profile;
    };
    // A running game means that no profile is launched, whatever the server looks like. In the
    // "gone" case the address is fine, but the profile's folder cannot be found, so there is
    // nowhere to write it.
    const Case cases[] = {
        {"no server", std::nullopt, "default"},
        {"only spaces", std::string("   "), "default"},
        {"a profile that is gone", std::string("mc.example.net"), "gone"},
        // A friend's text that is no server address counts as no server.
        {"an option", std::string("--demo"), "default"},
        {"a second line", std::string("mc.example.net\nsecond line"), "default"},
        {"too long", std::string(256, 'a'), "default"},
    };
    for (const auto& c : cases) {
        // Without this, games of earlier cases would still run, and the "gone" case would write
        // its valid address into the default game's folder.
        end_games();
        shell.events.clear();
        shell.shown = 0;
        run_game(c.profile);
        join(c.server);
        EXPECT_FALSE(join_file(st->paths.default_game_dir).has_value()) << c.label;
        EXPECT_EQ(shell.shown.load(), 1) << c.label;
        EXPECT_TRUE(sent_to_friends()) << c.label;
        EXPECT_TRUE(launches.empty()) << c.label;
    }
}

TEST_F(InviteJoin, WithNoGameTheSelectedOrFirstProfileStartsWithTheServerAsReceived) {
    join(std::string(" mc.example.net "));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].first, "default");
    // The launch gets the text untrimmed, spaces included, while a running game's join file gets
    // it trimmed.
    EXPECT_EQ(launches[0].second, std::optional<std::string>(" mc.example.net "));

    Profile chosen;
    chosen.id = "chosen";
    ASSERT_TRUE(save_profile(st->profiles, chosen));
    // The selection decides which profile starts; before it was set, the same join went to
    // "default".
    ASSERT_TRUE(st->settings->update([](LauncherSettings& s) { s.selected_profile = "chosen"; }));
    // Having no server is no error when no game runs: the profile simply starts without one.
    // Compare the refused addresses further down, which start nothing.
    join(std::nullopt);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].first, "chosen");
    EXPECT_EQ(launches[1].second, std::nullopt);
    EXPECT_EQ(shell.shown.load(), 0);
}

TEST_F(InviteJoin, AFriendsServerIsAnyAddressThatCannotBeReadAsMore) {
    // Covers surrounding spaces with a port, a host name with a letter outside ASCII, a bare IPv6
    // address, and a bracketed one with a port.
    const std::string accepted[] = {" mc.example.net:25565 ", "mc.b\u00fccher.example", "2001:db8::1",
                                    "[2001:db8::1]:25565"};
    for (const auto& server : accepted) {
        launches.clear();
        join(server);
        ASSERT_EQ(launches.size(), 1u) << server;
        EXPECT_EQ(launches[0].second, std::optional<std::string>(server)) << "the launch gets it as received";

        // With a game running the same address takes the other path, into the join file. end_games
        // then clears the way for the next address to be launched again.
        run_game("default");
        join(server);
        // The addresses differ, so from the second round on a match also proves that the previous
        // file was replaced.
        EXPECT_EQ(join_file(st->paths.default_game_dir), std::optional<std::string>(trim_unicode(server))) << server;
        end_games();
    }
    EXPECT_EQ(shell.shown.load(), 0);
}

// Starting the selected profile on its own server instead would look like a successful join.
TEST_F(InviteJoin, WithNoGameARefusedServerStartsNothing) {
    // With a game running, texts like these count as no server. With none running they are an
    // error, because treating them as absent would start the profile without the friend's server.
    const std::string refused[] = {"-demo", "mc.example.net --demo", "mc.example.net\nsecond line",
                                   std::string(256, 'a')};
    for (const auto& server : refused) {
        shell.events.clear();
        shell.shown = 0;
        ::testing::internal::CaptureStderr();
        join(server);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[vorn] invite join failed: The invite's server address is not valid\n")
            << server;
        EXPECT_TRUE(launches.empty()) << server;
        EXPECT_EQ(shell.shown.load(), 1) << server;
        EXPECT_TRUE(sent_to_friends()) << server;
    }
}

TEST_F(InviteJoin, AFailedLaunchIsReportedAndOpensTheFriendsView) {
    ::testing::internal::CaptureStderr();
    // The second argument becomes the launch's answer, so the join gets as far as launching and
    // fails there.
    join(std::string("mc.example.net"), fail(AppError::no_minecraft_account()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vorn] invite join failed: " + app_error_message(AppError::no_minecraft_account()) + "\n");
    EXPECT_EQ(shell.shown.load(), 1);
    EXPECT_TRUE(sent_to_friends());
}

}  // namespace
}  // namespace vorn
