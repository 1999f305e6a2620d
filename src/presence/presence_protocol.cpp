#include "presence/presence_protocol.h"

#include <array>
#include <utility>

namespace vorn {

namespace {

constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kPresenceTag = "presence";

using Reader = std::optional<WsEvent> (*)(const Json& fields, bool array_form, const JsonReadContext& ctx);

template <typename Kind>
std::optional<WsEvent> read_kind(const Json& fields, bool, const JsonReadContext& ctx) {
    auto kind = read_json_as<Kind>(fields, ctx);
    if (!kind) return std::nullopt;
    return WsEvent{std::move(*kind)};
}

struct TaggedReader {
    std::string_view tag;
    Reader read;
};

constexpr std::array kReaders = std::to_array<TaggedReader>({
    {"hello", read_kind<WsEvent::Hello>},
    {"presence", read_kind<WsEvent::Presence>},
    {"friend_request", read_kind<WsEvent::FriendRequest>},
    {"friend_added", read_kind<WsEvent::FriendAdded>},
    {"friend_removed", read_kind<WsEvent::FriendRemoved>},
    {"invite", read_kind<WsEvent::Invite>},
    {"session_revoked", read_kind<WsEvent::SessionRevoked>},
    {"pong", read_kind<WsEvent::Pong>},
    {"error", read_kind<WsEvent::Error>},
});

Reader reader_for(const Json& tag) {
    if (!tag.is_string()) return nullptr;
    const auto& text = tag.get_ref<const Json::string_t&>();
    for (const auto& entry : kReaders) {
        if (entry.tag == text) return entry.read;
    }
    return nullptr;
}

// `value` may be taken apart: the array form moves its elements, which keeps the storage of the
// objects inside them (and with it what the context knows about their repeated keys).
std::optional<WsEvent> read_event(Json& value, const JsonReadContext& ctx) {
    if (value.is_object()) {
        auto tag = value.find(kTypeKey);
        if (tag == value.end() || ctx.key_repeated(value, kTypeKey)) return std::nullopt;
        Reader read = reader_for(*tag);
        if (read == nullptr) return std::nullopt;
        // The record readers skip the tag like any member they do not know.
        return read(value, false, ctx);
    }
    if (value.is_array() && !value.empty()) {
        Reader read = reader_for(value.front());
        if (read == nullptr) return std::nullopt;
        Json fields = Json::array();
        for (std::size_t i = 1; i < value.size(); ++i) fields.push_back(std::move(value[i]));
        return read(fields, true, ctx);
    }
    return std::nullopt;
}

}  // namespace

std::optional<WsEvent> read_ws_event(std::string_view text) {
    auto doc = parse_json_doc(text);
    if (!doc) return std::nullopt;
    const JsonReadContext ctx{&*doc};
    return read_event(doc->value, ctx);
}

std::optional<WsEvent> read_ws_event_value(const Json& value) {
    Json copy = value;
    return read_event(copy, JsonReadContext{});
}

std::string presence_message(std::string_view status, const std::optional<std::string>& server) {
    OrderedJson message = OrderedJson::object();
    message["server"] = server ? OrderedJson(*server) : OrderedJson(nullptr);
    message["status"] = std::string(status);
    message["type"] = kPresenceTag;
    // Texts that are not UTF-8 cannot be written; the message then carries the replacement.
    return message.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace vorn
