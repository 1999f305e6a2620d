/*
 * Turns one presence socket event into the JSON payloads the page receives. ws_event_to_ui_events
 * visits the event's variant and builds the payloads for the kind it holds, moving strings out of
 * its own copy of the event. Presence news goes through presence_ui_event; the other kinds fill a
 * record or a plain object in their branch. The caller supplies `now`, so the payloads of one
 * event agree on the time.
 */
#include "presence/friend_events.h"

#include <type_traits>

namespace vorn {

namespace {

Json optional_text(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(nullptr); }

template <typename T>
Json as_value(const T& record) {
    return Json(write_json(record));
}

}  // namespace

// The values are matched by position; the third and fourth are left none here.
UserSummary user_summary_from(const UserRef& user) {
    return UserSummary{user.user_id, user.display_name, std::nullopt, std::nullopt, user.avatar_url};
}

Json user_summary_to_json(const UserSummary& user) { return as_value(user); }

Json presence_ui_event(const std::string& now, std::string user_id, std::string status,
                       std::optional<std::string> server, std::optional<std::string> last_seen) {
    // An offline friend was last seen then; for anyone else the news is about now.
    std::optional<std::string> since = status == kOfflineStatus ? std::move(last_seen) : std::optional(now);
    // `since` is settled above because `status` is moved from here. An offline friend without a
    // last_seen keeps none, which is not replaced by `now`.
    return Json{
        {"type", "presence"},
        {"user_id", std::move(user_id)},
        {"presence", as_value(PresenceInfo{std::move(status), std::move(server), std::move(since)})},
    };
}

std::vector<Json> ws_event_to_ui_events(WsEvent event, const std::string& now) {
    return std::visit(
        [&](auto&& kind) -> std::vector<Json> {
            using K = std::decay_t<decltype(kind)>;
            std::vector<Json> out;
            if constexpr (std::is_same_v<K, WsEvent::Hello>) {
                // One payload per friend, in the order of the list; an empty list yields none.
                for (auto& f : kind.friends) {
                    out.push_back(presence_ui_event(now, std::move(f.user_id), std::move(f.status),
                                                    std::move(f.server), std::move(f.last_seen)));
                }
            } else if constexpr (std::is_same_v<K, WsEvent::Presence>) {
                out.push_back(presence_ui_event(now, std::move(kind.user_id), std::move(kind.status),
                                                std::move(kind.server), std::move(kind.last_seen)));
            } else if constexpr (std::is_same_v<K, WsEvent::FriendRequest>) {
                // The socket carries no creation time: the request is as new as its news.
                FriendRequest request{std::move(kind.request_id), "incoming", user_summary_from(kind.from), now};
                out.push_back(Json{{"type", "friend_request"}, {"request", as_value(request)}});
            } else if constexpr (std::is_same_v<K, WsEvent::FriendAdded>) {
                // Offline until the friend's own presence arrives.
                const UserRef& user = kind.friend_;
                // Built without presence_ui_event: the presence has neither server nor time, and
                // `now` goes to the friend record itself, as its last value.
                Friend added{user.user_id, user.display_name, std::nullopt, std::nullopt, user.avatar_url,
                             PresenceInfo{std::string(kOfflineStatus), std::nullopt, std::nullopt}, now};
                out.push_back(Json{{"type", "friend_accepted"}, {"friend", as_value(added)}});
            } else if constexpr (std::is_same_v<K, WsEvent::FriendRemoved>) {
                out.push_back(Json{{"type", "friend_removed"}, {"user_id", std::move(kind.user_id)}});
            } else if constexpr (std::is_same_v<K, WsEvent::Invite>) {
                out.push_back(Json{{"type", "invite"},
                                   {"from", user_summary_to_json(user_summary_from(kind.from))},
                                   {"server", optional_text(std::move(kind.server))}});
            }
            // Empty for a kind with no branch above, so the page hears nothing of it.
            return out;
        },
        event.kind);
}

}  // namespace vorn
