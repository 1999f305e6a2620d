#pragma once

// The friend records of the page: what friends_get answers and what the friends events carry, so
// that a friend looks the same to the page whichever way it arrived. Every field is always
// written; a missing value is null.

#include <optional>
#include <string>
#include <vector>

#include "api/types/social_types.h"
#include "json/json_record.h"

namespace vorn {

struct UserSummary {
    std::string id;
    std::string display_name;
    // Neither the friends list nor the events carry a Minecraft account; kept for the page's shape.
    std::optional<std::string> minecraft_uuid;
    std::optional<std::string> minecraft_name;
    std::optional<std::string> avatar_url;

    friend bool operator==(const UserSummary&, const UserSummary&) = default;
};

struct PresenceInfo {
    std::string status;
    std::optional<std::string> server;
    std::optional<std::string> since;

    friend bool operator==(const PresenceInfo&, const PresenceInfo&) = default;
};

struct Friend {
    std::string id;
    std::string display_name;
    std::optional<std::string> minecraft_uuid;
    std::optional<std::string> minecraft_name;
    std::optional<std::string> avatar_url;
    PresenceInfo presence;
    std::optional<std::string> since;

    friend bool operator==(const Friend&, const Friend&) = default;
};

struct FriendRequest {
    std::string id;
    std::string direction;  // "incoming" or "outgoing"
    UserSummary user;
    std::optional<std::string> created_at;

    friend bool operator==(const FriendRequest&, const FriendRequest&) = default;
};

struct FriendsOverview {
    std::vector<Friend> friends;
    std::vector<FriendRequest> requests;
    std::vector<UserSummary> blocked;
};

struct FriendRequestOutcome {
    std::string status;
    std::string display_name;
};

// The status whose `since` is the friend's last sighting rather than the moment it was learnt.
inline constexpr std::string_view kOfflineStatus = "offline";

UserSummary user_summary_from(const UserRef& user);

// The same members and nulls as the record written in declaration order, as a generic value
// (ascending member names) for the events.
Json user_summary_to_json(const UserSummary& user);

template <>
struct JsonRecord<UserSummary> {
    static constexpr std::string_view name = "UserSummary";
    using U = UserSummary;
    static constexpr auto fields = std::make_tuple(
        required("id", &U::id), required("display_name", &U::display_name),
        optional("minecraft_uuid", &U::minecraft_uuid), optional("minecraft_name", &U::minecraft_name),
        optional("avatar_url", &U::avatar_url));
};

template <>
struct JsonRecord<PresenceInfo> {
    static constexpr std::string_view name = "PresenceInfo";
    static constexpr auto fields =
        std::make_tuple(required("status", &PresenceInfo::status), optional("server", &PresenceInfo::server),
                        optional("since", &PresenceInfo::since));
};

template <>
struct JsonRecord<Friend> {
    static constexpr std::string_view name = "Friend";
    using F = Friend;
    static constexpr auto fields = std::make_tuple(
        required("id", &F::id), required("display_name", &F::display_name),
        optional("minecraft_uuid", &F::minecraft_uuid), optional("minecraft_name", &F::minecraft_name),
        optional("avatar_url", &F::avatar_url), required("presence", &F::presence), optional("since", &F::since));
};

template <>
struct JsonRecord<FriendRequest> {
    static constexpr std::string_view name = "FriendRequest";
    using R = FriendRequest;
    static constexpr auto fields = std::make_tuple(required("id", &R::id), required("direction", &R::direction),
                                                   required("user", &R::user),
                                                   optional("created_at", &R::created_at));
};

template <>
struct JsonRecord<FriendsOverview> {
    static constexpr std::string_view name = "FriendsOverview";
    using O = FriendsOverview;
    static constexpr auto fields = std::make_tuple(required("friends", &O::friends),
                                                   required("requests", &O::requests),
                                                   required("blocked", &O::blocked));
};

template <>
struct JsonRecord<FriendRequestOutcome> {
    static constexpr std::string_view name = "FriendRequestOutcome";
    static constexpr auto fields = std::make_tuple(required("status", &FriendRequestOutcome::status),
                                                   required("display_name", &FriendRequestOutcome::display_name));
};

}  // namespace vorn
