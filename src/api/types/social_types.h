#pragma once

// Records in which the service answers the friends, blocks, sign-in sessions, Minecraft-link and
// consent requests, and the one way every typed answer of the service is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api_types.h"
#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

inline constexpr std::uint16_t kStatusNoContent = 204;

// Reads a 2xx answer as T. An empty body or a 204 stands for JSON null, which no record or list
// accepts: an answer that says nothing is a malformed answer, never an empty list. Failures are
// kind internal, "malformed data: {the JSON layer's description}".
template <typename T>
Result<T> read_api_answer(const ApiResponse& response) {
    if (response.status == kStatusNoContent || response.body.empty()) {
        auto value = read_json_as<T>(Json(nullptr));
        if (!value) return fail(error_from_json(value.error()));
        return std::move(*value);
    }
    return decode_json_text<T>(response.body);
}

// Another user as the service names them (also the `from` and `friend` of friends events).
struct UserRef {
    std::string user_id;
    std::string display_name;
    std::optional<std::string> avatar_url;

    friend bool operator==(const UserRef&, const UserRef&) = default;
};

struct FriendWire {
    std::string user_id;
    std::string display_name;
    std::optional<std::string> since;
    std::string status = "offline";
    std::optional<std::string> server;
    std::optional<std::string> last_seen;
    std::optional<std::string> avatar_url;

    friend bool operator==(const FriendWire&, const FriendWire&) = default;
};

// A pending friend request; `user` is the other party.
struct FriendRequestWire {
    std::string id;
    UserRef user;
    std::optional<std::string> created_at;

    friend bool operator==(const FriendRequestWire&, const FriendRequestWire&) = default;
};

struct FriendsResp {
    std::vector<FriendWire> friends;
    std::vector<FriendRequestWire> incoming;  // sent to the user
    std::vector<FriendRequestWire> outgoing;  // sent by the user

    friend bool operator==(const FriendsResp&, const FriendsResp&) = default;
};

struct BlockedWire {
    std::string user_id;
    std::string display_name;
    std::optional<std::string> since;

    friend bool operator==(const BlockedWire&, const BlockedWire&) = default;
};

// One sign-in session of the service account. Older services send the client description as
// `ua_coarse`; it is always written back as `user_agent`.
struct SessionInfo {
    std::string id;
    std::string kind;
    std::optional<std::string> created_at;
    std::optional<std::string> last_used_at;
    std::optional<std::string> expires_at;
    std::optional<std::string> user_agent;
    bool current = false;

    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct LinkedMinecraft {
    std::string uuid;  // as the service writes it; not normalised
    std::string name;
    std::optional<std::string> linked_at;

    friend bool operator==(const LinkedMinecraft&, const LinkedMinecraft&) = default;
};

// One stored consent decision. Any purpose text is kept; which ones matter is the account
// commands' business.
struct ConsentState {
    std::string purpose;
    bool granted = false;
    std::optional<std::string> policy_version;
    std::optional<std::string> at;

    friend bool operator==(const ConsentState&, const ConsentState&) = default;
};

template <>
struct JsonRecord<UserRef> {
    static constexpr std::string_view name = "UserRef";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("user_id", &UserRef::user_id),
                                                   required("display_name", &UserRef::display_name),
                                                   optional("avatar_url", &UserRef::avatar_url));
};

template <>
struct JsonRecord<FriendWire> {
    static constexpr std::string_view name = "FriendWire";
    static constexpr bool array_form = true;
    using F = FriendWire;
    static constexpr auto fields = std::make_tuple(
        required("user_id", &F::user_id), required("display_name", &F::display_name), optional("since", &F::since),
        defaulted("status", &F::status), optional("server", &F::server), optional("last_seen", &F::last_seen),
        optional("avatar_url", &F::avatar_url));
};

template <>
struct JsonRecord<FriendRequestWire> {
    static constexpr std::string_view name = "FriendRequestWire";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("id", &FriendRequestWire::id),
                                                   required("user", &FriendRequestWire::user),
                                                   optional("created_at", &FriendRequestWire::created_at));
};

// Every field has a default, so the array form never runs short.
template <>
struct JsonRecord<FriendsResp> {
    static constexpr std::string_view name = "FriendsResp";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(defaulted("friends", &FriendsResp::friends),
                                                   defaulted("incoming", &FriendsResp::incoming),
                                                   defaulted("outgoing", &FriendsResp::outgoing));
};

template <>
struct JsonRecord<BlockedWire> {
    static constexpr std::string_view name = "BlockedWire";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("user_id", &BlockedWire::user_id),
                                                   required("display_name", &BlockedWire::display_name),
                                                   optional("since", &BlockedWire::since));
};

template <>
struct JsonRecord<SessionInfo> {
    static constexpr std::string_view name = "SessionInfo";
    static constexpr bool array_form = true;
    using S = SessionInfo;
    static constexpr auto fields = std::make_tuple(
        required("id", &S::id), defaulted("kind", &S::kind), optional("created_at", &S::created_at),
        optional("last_used_at", &S::last_used_at), optional("expires_at", &S::expires_at),
        optional("user_agent", &S::user_agent).with_alias("ua_coarse"), defaulted("current", &S::current));
};

template <>
struct JsonRecord<LinkedMinecraft> {
    static constexpr std::string_view name = "LinkedMinecraft";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("uuid", &LinkedMinecraft::uuid),
                                                   required("name", &LinkedMinecraft::name),
                                                   optional("linked_at", &LinkedMinecraft::linked_at));
};

template <>
struct JsonRecord<ConsentState> {
    static constexpr std::string_view name = "ConsentState";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        required("purpose", &ConsentState::purpose), defaulted("granted", &ConsentState::granted),
        optional("policy_version", &ConsentState::policy_version), optional("at", &ConsentState::at));
};

// GET /me/friends
Result<FriendsResp> read_friends_resp(const ApiResponse& response);
// GET /me/blocks: a bare array
Result<std::vector<BlockedWire>> read_blocked_list(const ApiResponse& response);
// GET /auth/sessions: a bare array
Result<std::vector<SessionInfo>> read_session_list(const ApiResponse& response);

// A linked Minecraft account from a value already parsed (the `minecraft` list of a profile read
// as a value). Without a context the value cannot hold repeated keys.
std::expected<LinkedMinecraft, ReadError> read_linked_minecraft(const Json& value, const JsonReadContext& ctx = {});

}  // namespace vorn
