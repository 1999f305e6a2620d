/*
 * Reads the text the page posts into a BridgeMessage and writes the scripts that carry events and
 * file drops back to it. Both read_bridge_message overloads pass the secrets they accept to
 * read_message, which returns a message only when secret, kind and name all check out. The two
 * delivery builders each wrap one JSON object in a call to the page's _deliver. make_bridge_secret
 * gives the value that is_one_of later compares with what the page sent.
 */
#include "platform/linux/page_bridge_protocol.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>
#include <sodium.h>

namespace vorn {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::string_view kKindInvoke = "invoke";
constexpr std::string_view kKindShell = "shell";
constexpr std::string_view kKindHello = "hello";
constexpr std::string_view kKindFrame = "frame";
constexpr int kNoIndent = -1;

template <class J>
std::string json_literal(const J& value) {
    // ASCII only: U+2028 and U+2029 are line breaks to older JavaScript parsers, and text that is
    // not UTF-8 must not stop the delivery either.
    return value.dump(kNoIndent, ' ', true, J::error_handler_t::replace);
}

template <class J>
std::string delivery_script(const J& message) {
    // The ?. makes the call do nothing in a document without the bridge: the message is lost there
    // instead of raising an error.
    return fmt::format("window.__VORN_IPC__?._deliver({});", json_literal(message));
}

bool is_one_of(const std::string& given, std::initializer_list<std::string_view> secrets) {
    return std::ranges::any_of(secrets, [&](std::string_view secret) {
        // The sizes are compared first because sodium_memcmp reads secret.size() bytes from both
        // sides; its time does not tell where they differ. An empty secret matches nothing.
        return !secret.empty() && given.size() == secret.size() &&
               sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
    });
}

Result<BridgeMessage> read_message(std::string_view text, std::initializer_list<std::string_view> secrets) {
    auto refused = [](std::string_view why) {
        return fail(AppError::invalid(fmt::format("page message refused: {}", why)));
    };
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return refused("not a JSON object");
    const Json& message = *parsed;

    auto given = message.find("secret");
    if (given == message.end() || !given->is_string()) return refused("no secret");
    if (!is_one_of(given->get_ref<const std::string&>(), secrets)) return refused("wrong secret");

    BridgeMessage out;
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) return refused("no kind");
    if (*kind == kKindInvoke) {
        out.kind = BridgeMessage::Kind::Invoke;
    } else if (*kind == kKindShell) {
        out.kind = BridgeMessage::Kind::Shell;
    } else if (*kind == kKindHello) {
        out.kind = BridgeMessage::Kind::Hello;
    } else if (*kind == kKindFrame) {
        out.kind = BridgeMessage::Kind::Frame;
    } else {
        return refused("unknown kind");
    }
    // Hello and frame messages need a name too, though all that is checked is that it is a string.
    auto name = message.find("name");
    if (name == message.end() || !name->is_string()) return refused("no name");
    out.name = name->get<std::string>();
    auto args = message.find("args");
    out.args = args == message.end() || args->is_null() ? Json::object() : *args;
    // When no text is found for the member, it is written from out.args, so that both forms are
    // filled.
    if (auto as_written = json_member_text(text, "args")) {
        out.args_text = *as_written;
    } else {
        auto compact = json_compact(out.args);
        if (!compact) return refused("arguments that cannot be written");
        out.args_text = std::move(*compact);
    }
    return out;
}

}  // namespace

Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view secret) {
    return read_message(text, {secret});
}

Result<BridgeMessage> read_bridge_message(std::string_view text, const BridgeSecrets& secrets) {
    // next() is set even before the first commit, so it must stay out of the list here: a message
    // carrying it would otherwise be accepted.
    if (secrets.accepted().empty()) return read_message(text, {});
    return read_message(text, {secrets.accepted(), secrets.next()});
}

std::string event_delivery_script(std::string_view event, const OrderedJson& payload) {
    return delivery_script(OrderedJson{{"event", event}, {"payload", payload}});
}

// The page's deliver tells this from an event by the drop key; a drag over the window gives
// {"drop":{"paths":[],"hovering":true}}.
std::string file_drop_delivery_script(const std::vector<std::string>& paths, bool hovering) {
    return delivery_script(Json{{"drop", Json{{"paths", paths}, {"hovering", hovering}}}});
}

std::string make_bridge_secret() {
    static const int sodium_ready = sodium_init();
    (void)sodium_ready;
    unsigned char bytes[kSecretBytes];
    randombytes_buf(bytes, sizeof bytes);
    // sodium_bin2hex ends its text with a NUL, so the buffer needs 32 * 2 + 1 = 65 characters, and
    // pop_back leaves 64.
    std::string hex(kSecretBytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
    hex.pop_back();
    return hex;
}

}  // namespace vorn
