/*
 * Pins the launcher's fixed security settings: the content security policy with and without a
 * nonce, the shell operations a page may call, and the address and public key used for updates.
 * Policies and key text are taken apart with split, and base64 is undone with decode_base64, so
 * the checks can look at single directives and bytes. A change to one of these settings has to be
 * made here as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "app/app_config.h"

namespace vorn {
namespace {

// Keeps empty parts, so n separators always give n + 1 parts: "a\nb\n" gives "a", "b" and "". The
// key test relies on this to see the final line feed. On the last part next is npos, and substr
// cuts the oversized count down to what is left. The separator must not be empty, or the position
// would never move on.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        auto next = text.find(separator, at);
        parts.emplace_back(text.substr(at, next - at));
        if (next == std::string_view::npos) return parts;
        at = next + separator.size();
    }
}

// Decodes strictly: no characters are set to be ignored, and with no end pointer libsodium fails
// unless the whole text is used up. The output is never longer than the input, so text.size()
// bytes are enough. On failure the test is marked as failed and an empty string returned, which
// the callers' size checks then catch as well.
std::string decode_base64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        ADD_FAILURE() << "not standard base64: " << text;
        return {};
    }
    bytes.resize(length);
    return bytes;
}

TEST(ContentSecurityPolicy, WithoutNonceIsTheElevenDirectivesInOrder) {
    EXPECT_EQ(build_content_security_policy(""),
              "default-src 'self'; "
              "script-src 'self'; "
              "style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: https:; "
              "font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost https://textures.minecraft.net "
              "https://cdn.vornclient.com https://api.vornclient.com; "
              "frame-src https:; "
              "media-src 'none'; "
              "object-src 'none'; "
              "base-uri 'self'; "
              "form-action 'none'");
}

// The sample nonce contains +, / and = to show that it goes into the policy unescaped. Splitting
// at "; " leaves each directive without a leading space, so the prefixes match from the first
// character. The two size checks are fatal because the loop uses one index for both lists.
TEST(ContentSecurityPolicy, NonceGoesIntoScriptAndStyleSourcesOnly) {
    const auto with = split(build_content_security_policy("q+Zt/w1Jc9yA0bKh3LmPxQ=="), "; ");
    const auto without = split(build_content_security_policy(""), "; ");
    ASSERT_EQ(with.size(), 11u);
    ASSERT_EQ(without.size(), 11u);
    for (std::size_t i = 0; i < with.size(); ++i) {
        if (with[i].starts_with("script-src ")) {
            EXPECT_EQ(with[i], "script-src 'self' 'nonce-q+Zt/w1Jc9yA0bKh3LmPxQ=='");
        } else if (with[i].starts_with("style-src ")) {
            EXPECT_EQ(with[i], "style-src 'self' 'unsafe-inline' 'nonce-q+Zt/w1Jc9yA0bKh3LmPxQ=='");
        } else {
            EXPECT_EQ(with[i], without[i]) << "directive " << i << " must not change with a nonce";
        }
    }
}

// 16 bytes make six base64 groups, the last one padded, so the text is 24 characters long. The set
// drops equal values and reaches 64 only if no draw repeats, which for 128 random bits is as good
// as certain.
TEST(ContentSecurityPolicy, NonceIsSixteenFreshRandomBytes) {
    constexpr int kDraws = 64;
    std::set<std::string> seen;
    for (int i = 0; i < kDraws; ++i) {
        const auto nonce = make_csp_nonce();
        EXPECT_EQ(nonce.size(), 24u) << nonce;
        EXPECT_EQ(decode_base64(nonce).size(), 16u) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kDraws));
}

TEST(PagePermissions, OnlyTheTenWindowAndEventOpsOfTheMainWindow) {
    for (auto op : kPageShellOps) {
        EXPECT_TRUE(page_may_call_shell_op("main", op)) << op;
        EXPECT_FALSE(page_may_call_shell_op("settings", op)) << op << " outside the main window";
    }
    struct Case {
        const char* label;
        std::string_view window;
        std::string_view op;
    };
    // Both arguments must match exactly. A different case or an empty string is refused for the
    // window label as well as for the operation.
    const Case refused[] = {
        {"emitting an event", "main", "event.emit"},
        {"emitting to one target", "main", "event.emit_to"},
        {"reading a path", "main", "path.resolve_directory"},
        {"opening a URL through the shell", "main", "opener.open_url"},
        {"the self-update plug-in", "main", "updater.check"},
        {"closing a web view", "main", "webview.close"},
        {"setting the window title", "main", "window.set_title"},
        {"empty operation", "main", ""},
        {"operation differing in case", "main", "Window.Close"},
        {"window label differing in case", "Main", "window.close"},
        {"empty window label", "", "window.close"},
    };
    for (const auto& c : refused) EXPECT_FALSE(page_may_call_shell_op(c.window, c.op)) << c.label;
}

// In a fmt string a doubled brace stands for one literal brace, so four in a row give the two that
// the placeholder needs: {{{{arch}}}} becomes {{arch}}. Only the single {} is filled in, with
// kApiHost.
TEST(UpdateConfig, EndpointIsOnTheApiHostWithTheThreePlaceholders) {
    EXPECT_EQ(kUpdateConfig.endpoint,
              fmt::format("https://{}/v1/releases/launcher/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}", kApiHost));
}

TEST(UpdateConfig, PublicKeyIsBase64OfATwoLineMinisignKey) {
    // The length follows from the content: 39 characters of prefix, 16 of key id and a line feed,
    // then 56 characters of base64 and another line feed make 113 bytes, which encode to 152
    // characters.
    ASSERT_EQ(kUpdateConfig.pubkey.size(), 152u);
    const auto text = decode_base64(kUpdateConfig.pubkey);
    const auto lines = split(text, "\n");
    ASSERT_EQ(lines.size(), 3u) << "two lines, each ending in a line feed";
    EXPECT_EQ(lines[2], "");

    constexpr std::string_view kCommentPrefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(lines[0].starts_with(kCommentPrefix)) << lines[0];
    const auto key_id_hex = lines[0].substr(kCommentPrefix.size());
    ASSERT_EQ(key_id_hex.size(), 16u);
    EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key_id_hex;

    const auto key = decode_base64(lines[1]);
    // The layout is a two-byte algorithm mark, an eight-byte key id and the 32-byte Ed25519 key,
    // 42 bytes in all. The fixed offsets below depend on this check.
    ASSERT_EQ(key.size(), 2u + 8u + crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // minisign shows the key id as a little-endian number.
    std::string stored_id_hex;
    // Bytes 2 to 9 hold the id and are read from the last to the first, so stored bytes 01 02 ...
    // 08 would show as 0807060504030201. The cast keeps bytes of 0x80 and above from being
    // formatted as negative numbers.
    for (int i = 9; i >= 2; --i) stored_id_hex += fmt::format("{:02X}", static_cast<unsigned char>(key[i]));
    EXPECT_EQ(stored_id_hex, key_id_hex);
    // The key starts at byte 10, after the mark and the id. This catches a damaged key that still
    // has the right length but is not a valid curve point.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(key.data()) + 10), 1);
}

}  // namespace
}  // namespace vorn
