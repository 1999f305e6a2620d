/*
 * Decides whether a presence event deserves a desktop notification, shows it and acts on the
 * click. show_friend_toast builds the toast in the language of the settings, asks the shell
 * whether the window is already in front, and hands the toast to the notifier with a callback that
 * leads to on_toast_activated. The process-wide pending_friends_nav flag ties the two together: it
 * is set once a toast was shown and cleared when a click on a friend request opens the friends
 * view.
 */
#include "presence/friend_notifications.h"

#include <cstdio>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/process_flags.h"
#include "app/window_behaviour.h"
#include "presence/invite_join.h"

namespace vorn {

namespace {

constexpr std::string_view kGermanPrefix = "de";

struct ToastTexts {
    const char* request_title;
    const char* request_body;
    const char* invite_title;
    const char* invite_body_server;
    const char* invite_body;
    const char* join_button;
};

constexpr ToastTexts kEnglish{"{} sent you a friend request", "Open Vorn to accept it.", "Invite from {}",
                              "Join them on {}", "Join their game", "Join"};
constexpr ToastTexts kGerman{"Freundschaftsanfrage von {}", "Öffne Vorn, um sie anzunehmen.", "Einladung von {}",
                             "Spiel mit auf {}", "Spiel mit", "Beitreten"};

// The pattern is picked at run time, so fmt cannot check it while compiling: a second {} in it
// would throw. Braces inside `value` are printed as they are.
std::string fill(const char* pattern, std::string_view value) {
    return fmt::format(fmt::runtime(pattern), value);
}

}  // namespace

bool german_language(std::string_view language) { return language.starts_with(kGermanPrefix); }

std::optional<FriendToast> friend_toast_for(const WsEvent& event, bool german) {
    const ToastTexts& texts = german ? kGerman : kEnglish;
    if (const auto* request = std::get_if<WsEvent::FriendRequest>(&event.kind)) {
        return FriendToast{{fill(texts.request_title, request->from.display_name), texts.request_body, std::nullopt},
                           OpenFriends{}};
    }
    if (const auto* invite = std::get_if<WsEvent::Invite>(&event.kind)) {
        std::string body = invite->server ? fill(texts.invite_body_server, *invite->server) : texts.invite_body;
        return FriendToast{{fill(texts.invite_title, invite->from.display_name), std::move(body), texts.join_button},
                           JoinInvite{invite->server}};
    }
    return std::nullopt;
}

// Holds a toast back only for a window known to be visible and focused and not known to be
// minimised. Visible true, minimised none and focused true gives false; with focused none it gives
// true.
bool toast_wanted(std::optional<bool> visible, std::optional<bool> minimized, std::optional<bool> focused) {
    if (!visible || !*visible) return true;
    if (minimized && *minimized) return true;
    return !(focused && *focused);
}

void show_friend_toast(AppState& st, const WsEvent& event) {
    const bool german = st.settings && german_language(st.settings->snapshot().language);
    // Worked out before the shell is asked, so events without a toast cost no window queries.
    auto toast = friend_toast_for(event, german);
    if (!toast) return;
    if (st.shell != nullptr) {
        Shell& shell = *st.shell;
        // An answer the shell cannot give counts as "no". Asked only as far as the answer needs them.
        const bool visible = shell.window_visible().value_or(false);
        const bool minimized = visible && shell.window_minimized().value_or(false);
        const bool focused = visible && !minimized && shell.window_focused().value_or(false);
        if (!toast_wanted(visible, minimized, focused)) return;
    }
    if (st.notifier == nullptr) return;
    // The click may come long after this returns. A weak pointer keeps the callback from holding
    // the state alive, and a click after the state's end does nothing.
    auto weak = st.weak_from_this();
    auto shown = st.notifier->show(toast->notification, [weak, action = toast->action] {
        if (auto state = weak.lock()) on_toast_activated(*state, action);
    });
    if (!shown) {
        // Nobody saw it, so nothing may explain a window that comes back on the friends view.
        std::fprintf(stderr, "[vorn] toast failed: %s\n", shown.error().detail.c_str());
        return;
    }
    // Set for invites as well as friend requests.
    process_flags().pending_friends_nav = true;
}

void on_toast_activated(AppState& st, const ToastAction& action) {
    if (std::holds_alternative<OpenFriends>(action)) {
        // Cleared first, so that the focus the window is about to get does not navigate again.
        process_flags().pending_friends_nav = false;
        if (st.shell != nullptr) {
            show_main_window(*st.shell);
            navigate_to_friends(*st.shell);
        }
        return;
    }
    auto server = std::get<JoinInvite>(action).server;
    // The join runs on a strand of its own and nobody waits for it: this returns without its
    // outcome, which `detached` drops.
    boost::asio::co_spawn(boost::asio::make_strand(st.executor), join_friend_server(st.shared_from_this(), server),
                          boost::asio::detached);
}

}  // namespace vorn
