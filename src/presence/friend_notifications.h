#pragma once

// Desktop notifications of friend requests and invites while the launcher is not in front, and
// what clicking one does.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/notifier.h"
#include "presence/presence_protocol.h"

namespace vorn {

struct AppState;

struct OpenFriends {};
struct JoinInvite {
    std::optional<std::string> server;
};
using ToastAction = std::variant<OpenFriends, JoinInvite>;

struct FriendToast {
    DesktopNotification notification;
    ToastAction action;
};

// German for a language setting that begins with "de", English for anything else.
bool german_language(std::string_view language);

// The notification for a friend request or an invite; none for every other event.
std::optional<FriendToast> friend_toast_for(const WsEvent& event, bool german);

// Whether to show one, from the answers of the window queries: none means the window is gone or
// the question failed, and a failed question never keeps a notification back.
bool toast_wanted(std::optional<bool> visible, std::optional<bool> minimized, std::optional<bool> focused);

// Called for every presence event before its page payloads; never fails to its caller.
void show_friend_toast(AppState& st, const WsEvent& event);

// The click on a notification (any thread).
void on_toast_activated(AppState& st, const ToastAction& action);

}  // namespace vorn
