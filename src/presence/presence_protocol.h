#pragma once

// The messages of the presence socket: the events the service pushes, and the two texts the
// launcher sends. Reading is pure: text or value in, event or nothing out.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/types/social_types.h"
#include "json/json_record.h"

namespace vorn {

// One friend's status as listed in a hello.
struct FriendPresence {
    std::string user_id;
    std::string status;
    std::optional<std::string> server;
    std::optional<std::string> last_seen;

    friend bool operator==(const FriendPresence&, const FriendPresence&) = default;
};

struct WsEvent {
    struct Hello {
        std::string user_id;
        std::vector<FriendPresence> friends;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Presence {
        std::string user_id;
        std::string status;
        std::optional<std::string> server;
        std::optional<std::string> last_seen;
        friend bool operator==(const Presence&, const Presence&) = default;
    };
    struct FriendRequest {
        std::string request_id;
        UserRef from;
        friend bool operator==(const FriendRequest&, const FriendRequest&) = default;
    };
    struct FriendAdded {
        UserRef friend_;
        friend bool operator==(const FriendAdded&, const FriendAdded&) = default;
    };
    struct FriendRemoved {
        std::string user_id;
        friend bool operator==(const FriendRemoved&, const FriendRemoved&) = default;
    };
    struct Invite {
        UserRef from;
        std::optional<std::string> server;
        friend bool operator==(const Invite&, const Invite&) = default;
    };
    struct SessionRevoked {
        friend bool operator==(const SessionRevoked&, const SessionRevoked&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };
    struct Error {
        std::string code;
        friend bool operator==(const Error&, const Error&) = default;
    };

    using Kind = std::variant<Hello, Presence, FriendRequest, FriendAdded, FriendRemoved, Invite, SessionRevoked, Pong,
                              Error>;
    Kind kind;

    friend bool operator==(const WsEvent&, const WsEvent&) = default;
};

// The idle ping, sent as it stands.
inline constexpr std::string_view kPresencePing = R"({"type":"ping"})";

// The whole text of one received frame: exactly one JSON value, white space around it allowed.
// None when it is not one of the known events; the caller drops it without a word.
std::optional<WsEvent> read_ws_event(std::string_view text);

// A value the launcher built itself (mock presence), read by the same rules. Only a JSON value
// itself binds here: a text goes to the reader of texts.
std::optional<WsEvent> read_ws_event_value(const Json& value);
template <std::same_as<Json> Value>
std::optional<WsEvent> read_ws_event(const Value& value) {
    return read_ws_event_value(value);
}

// {"server":…,"status":…,"type":"presence"}, compact, in that order; an absent server is null.
std::string presence_message(std::string_view status, const std::optional<std::string>& server);

template <>
struct JsonRecord<FriendPresence> {
    static constexpr std::string_view name = "FriendPresence";
    static constexpr bool array_form = true;
    using F = FriendPresence;
    static constexpr auto fields = std::make_tuple(required("user_id", &F::user_id), required("status", &F::status),
                                                   optional("server", &F::server),
                                                   optional("last_seen", &F::last_seen));
};

template <>
struct JsonRecord<WsEvent::Hello> {
    static constexpr std::string_view name = "Hello";
    static constexpr bool array_form = true;
    using E = WsEvent::Hello;
    static constexpr auto fields = std::make_tuple(required("user_id", &E::user_id), defaulted("friends", &E::friends));
};

template <>
struct JsonRecord<WsEvent::Presence> {
    static constexpr std::string_view name = "Presence";
    static constexpr bool array_form = true;
    using E = WsEvent::Presence;
    static constexpr auto fields = std::make_tuple(required("user_id", &E::user_id), required("status", &E::status),
                                                   optional("server", &E::server),
                                                   optional("last_seen", &E::last_seen));
};

template <>
struct JsonRecord<WsEvent::FriendRequest> {
    static constexpr std::string_view name = "FriendRequest";
    static constexpr bool array_form = true;
    using E = WsEvent::FriendRequest;
    static constexpr auto fields = std::make_tuple(required("request_id", &E::request_id), required("from", &E::from));
};

template <>
struct JsonRecord<WsEvent::FriendAdded> {
    static constexpr std::string_view name = "FriendAdded";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("friend", &WsEvent::FriendAdded::friend_));
};

template <>
struct JsonRecord<WsEvent::FriendRemoved> {
    static constexpr std::string_view name = "FriendRemoved";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("user_id", &WsEvent::FriendRemoved::user_id));
};

template <>
struct JsonRecord<WsEvent::Invite> {
    static constexpr std::string_view name = "Invite";
    static constexpr bool array_form = true;
    using E = WsEvent::Invite;
    static constexpr auto fields = std::make_tuple(required("from", &E::from), optional("server", &E::server));
};

template <>
struct JsonRecord<WsEvent::SessionRevoked> {
    static constexpr std::string_view name = "SessionRevoked";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple();
};

template <>
struct JsonRecord<WsEvent::Pong> {
    static constexpr std::string_view name = "Pong";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple();
};

template <>
struct JsonRecord<WsEvent::Error> {
    static constexpr std::string_view name = "Error";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("code", &WsEvent::Error::code));
};

}  // namespace vorn
