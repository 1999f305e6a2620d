/*
 * Checks the messages exchanged between the launcher and its page. Incoming JSON is read only if
 * it carries the right secret, a known kind and a name; outgoing events and file drops become one
 * line of script, which delivered() turns back into JSON for comparison. BridgeSecrets ties the
 * secrets to page documents, so its test depends on the order of the commit() calls. The last test
 * looks at the script that hands the secret to the page.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "platform/linux/page_bridge_protocol.h"
#include "platform/linux/page_bridge_script.h"

namespace vorn {
namespace {

// 64 hex digits, the length make_bridge_secret() gives. It must not end in 0, because a later test
// replaces the last digit with 0 to get a wrong secret.
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The JSON literal inside a delivery script, read back.
Json delivered(const std::string& script) {
    const std::string head = "window.__VORN_IPC__?._deliver(";
    const std::string tail = ");";
    // EXPECT and not ASSERT, since gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
    // Only the text between head and tail is parsed. If that fails, the result is the text
    // "unreadable", which equals none of the expected objects, so the caller's check fails too.
    return parse_json(std::string_view(script).substr(head.size(), script.size() - head.size() - tail.size()))
        .value_or(Json("unreadable"));
}

TEST(PageBridgeProtocol, ReadsMessagesCarryingTheSecret) {
    struct Case {
        const char* label;
        std::string text;
        BridgeMessage::Kind kind;
        std::string name;
        Json args;
        // The arguments as they were written, next to their parsed form. For { "n":1, "n":2 } the
        // parsed form keeps only the 2, while this text keeps both keys and the blanks. Missing or
        // null arguments give {} in both.
        std::string args_text;
    };
    const std::string secret(kSecret);
    const Case cases[] = {
        {"a command with arguments",
         R"({"secret":")" + secret + R"(","kind":"invoke","name":"ping","args":{"n":1}})", BridgeMessage::Kind::Invoke,
         "ping", {{"n", 1}}, R"({"n":1})"},
        {"a key given twice stays for the command's reader",
         R"({"secret":")" + secret + R"(","kind":"invoke","name":"ping","args":{ "n":1, "n":2 }})",
         BridgeMessage::Kind::Invoke, "ping", {{"n", 2}}, R"({ "n":1, "n":2 })"},
        {"a command whose arguments are missing gets an empty object",
         R"({"secret":")" + secret + R"(","kind":"invoke","name":"app_info"})", BridgeMessage::Kind::Invoke, "app_info",
         Json::object(), "{}"},
        {"null arguments count as none", R"({"secret":")" + secret + R"(","kind":"invoke","name":"x","args":null})",
         BridgeMessage::Kind::Invoke, "x", Json::object(), "{}"},
        {"a shell operation", R"({"secret":")" + secret + R"(","kind":"shell","name":"window.minimize","args":{}})",
         BridgeMessage::Kind::Shell, "window.minimize", Json::object(), "{}"},
        {"the bridge's greeting", R"({"secret":")" + secret + R"(","kind":"hello","name":"","args":{}})",
         BridgeMessage::Kind::Hello, "", Json::object(), "{}"},
        {"a frame drawn since the document was shown", R"({"secret":")" + secret + R"(","kind":"frame","name":"","args":{}})",
         BridgeMessage::Kind::Frame, "", Json::object(), "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto message = read_bridge_message(c.text, kSecret);
        ASSERT_TRUE(message) << app_error_debug(message.error());
        EXPECT_EQ(message->kind, c.kind);
        EXPECT_EQ(message->name, c.name);
        EXPECT_EQ(message->args, c.args);
        EXPECT_EQ(message->args_text, c.args_text);
    }
}

TEST(PageBridgeProtocol, RefusesEverythingElse) {
    const std::string secret(kSecret);
    std::string wrong = secret;
    // The secret ends in f, so this changes one digit and keeps the length. A check of the length
    // or of the beginning alone would let it pass.
    wrong.back() = '0';
    // The secret is tried too long by one digit, cut to ten digits, empty and as a number, so
    // nothing but the full text may match. The other cases break the kind, the name or the JSON
    // itself.
    const std::pair<const char*, std::string> cases[] = {
        {"no secret", R"({"kind":"invoke","name":"ping","args":{}})"},
        {"a wrong secret of the right length", R"({"secret":")" + wrong + R"(","kind":"invoke","name":"ping"})"},
        {"the secret with more after it", R"({"secret":")" + secret + R"(0","kind":"invoke","name":"ping"})"},
        {"a prefix of the secret", R"({"secret":")" + secret.substr(0, 10) + R"(","kind":"invoke","name":"ping"})"},
        {"an empty secret", R"({"secret":"","kind":"invoke","name":"ping"})"},
        {"a secret that is not text", R"({"secret":1,"kind":"invoke","name":"ping"})"},
        {"an unknown kind", R"({"secret":")" + secret + R"(","kind":"emit","name":"ping"})"},
        {"no name", R"({"secret":")" + secret + R"(","kind":"invoke"})"},
        {"a name that is not text", R"({"secret":")" + secret + R"(","kind":"invoke","name":["ping"]})"},
        {"not an object", R"(["ping"])"},
        {"not JSON", "ping"},
        {"nothing", ""},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        auto message = read_bridge_message(text, kSecret);
        ASSERT_FALSE(message);
        // Each refusal has the same kind of error, whatever was wrong with the message.
        EXPECT_EQ(message.error().kind, ErrorKind::Invalid);
    }
    // A bridge without a secret of its own accepts nothing, not even an empty one.
    EXPECT_FALSE(read_bridge_message(R"({"secret":"","kind":"invoke","name":"ping"})", ""));
}

TEST(PageBridgeProtocol, DeliveryScriptsCarryAnyPayloadAsOneJsonLiteral) {
    // Holds what could break out of a script: quotes, a closing script tag, backslashes, line
    // breaks, and U+2028 and U+2029, which may stand raw in JSON but count as line ends in
    // JavaScript.
    const Json payloads[] = {
        "friends",
        Json{{"text", "</script>\"); alert(1); (\" ` ${x} \\"}},
        Json{{"separators", "a\u2028b\u2029c\nd\re"}},
        Json{{"unicode", "Grüße 🎮"}, {"nested", {1, nullptr, true, 1.5}}},
        nullptr,
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload.dump());
        auto script = event_delivery_script("app://navigate", payload);
        // Reading the script back must give the same value, so escaping may change how the payload
        // is written but not what it means.
        EXPECT_EQ(delivered(script), Json({{"event", "app://navigate"}, {"payload", payload}}));
        // Plain ASCII on one line: nothing in the payload can end the literal or the statement.
        for (unsigned char c : script) {
            // Only bytes 0x20 to 0x7E pass. The ü in the payload must therefore arrive as an
            // escape and not as its two UTF-8 bytes.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c);
        }
    }
    // Payloads are records: their members reach the page in declared order.
    OrderedJson progress;
    // These keys are not in alphabetical order, so a step that sorted them would put done_bytes
    // first and fail the check below.
    progress["phase"] = "copying";
    progress["done_bytes"] = 1;
    progress["total_bytes"] = 2;
    progress["error"] = nullptr;
    // Searches the raw text, because comparing parsed objects could hide a changed order.
    EXPECT_NE(event_delivery_script("datadir://progress", progress)
                  .find(R"({"event":"datadir://progress","payload":{"phase":"copying","done_bytes":1,"total_bytes":2,"error":null}})"),
              std::string::npos);
    // Text that is not UTF-8 still makes a delivery instead of stopping it.
    auto broken = event_delivery_script("x", Json(std::string("\xff\xfe")));
    // The bytes 0xFF and 0xFE never occur in UTF-8. The check asks only for readable JSON with a
    // payload, not for what takes their place.
    EXPECT_TRUE(delivered(broken).contains("payload"));
}

TEST(PageBridgeProtocol, FileDropScriptsCarryPathsAndHovering) {
    // Without paths the page must still get an empty array and not null.
    EXPECT_EQ(delivered(file_drop_delivery_script({}, true)),
              Json({{"drop", {{"paths", Json::array()}, {"hovering", true}}}}));
    EXPECT_EQ(delivered(file_drop_delivery_script({"/home/a b/x.vornm", "/tmp/\"q\""}, false)),
              Json({{"drop", {{"paths", {"/home/a b/x.vornm", "/tmp/\"q\""}}, {"hovering", false}}}}));
}

TEST(PageBridgeProtocol, SecretsAreFreshHex) {
    auto first = make_bridge_secret();
    auto second = make_bridge_secret();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

// Follows one object through three commits. Each commit makes the waiting secret the accepted one
// and draws a new one to wait. Messages pass with either of the two, but only once a first
// document has committed.
TEST(BridgeSecrets, EachCommittedDocumentHasItsOwnAndOnlyItsSecretIsAccepted) {
    const auto message = [](const std::string& secret) {
        // The doubled braces are fmt's way to write a single one; only the {} in the middle is
        // filled in.
        return fmt::format(R"({{"secret":"{}","kind":"invoke","name":"ping"}})", secret);
    };
    BridgeSecrets secrets;
    EXPECT_EQ(secrets.accepted(), "") << "nothing is accepted before a document committed";
    const std::string first = secrets.next();
    // The first secret is already waiting here, but before a commit even that one is refused.
    EXPECT_FALSE(read_bridge_message(message(first), secrets));

    secrets.commit();
    EXPECT_EQ(secrets.accepted(), first);
    EXPECT_NE(secrets.next(), first);
    const std::string second = secrets.next();
    EXPECT_TRUE(read_bridge_message(message(first), secrets));
    // WebKit can give the committed document the script installed just after its commit.
    EXPECT_TRUE(read_bridge_message(message(second), secrets)) << "the committed document may hold the next secret";

    secrets.commit();
    EXPECT_EQ(secrets.accepted(), second);
    // The first secret was accepted until the second commit; now the second is accepted and a
    // third waits, so the first matches neither.
    EXPECT_FALSE(read_bridge_message(message(first), secrets)) << "a secret dies with its document";
    EXPECT_TRUE(read_bridge_message(message(second), secrets));
    secrets.commit();
    EXPECT_FALSE(read_bridge_message(message(second), secrets)) << "and the next secret with the document after";
    EXPECT_FALSE(read_bridge_message(message(""), secrets));
}

TEST(PageBridgeScript, HoldsTheSecretAndNoPlaceholder) {
    auto script = page_bridge_script(kSecret);
    EXPECT_NE(script.find(std::string("const secret = \"") + std::string(kSecret) + "\";"), std::string::npos);
    EXPECT_NE(script.find("window.webkit.messageHandlers[\"vorn\"]"), std::string::npos);
    // Text beginning with @BRIDGE_ in the result would mean that a placeholder was not replaced by
    // its value.
    EXPECT_EQ(script.find("@BRIDGE_"), std::string::npos);
}

}  // namespace
}  // namespace vorn
