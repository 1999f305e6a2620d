// Reading the answers of Xbox Live, XSTS and the Minecraft profile.

#include <gtest/gtest.h>

#include "microsoft/xbox/minecraft_profile.h"
#include "microsoft/xbox/xbox_live.h"

namespace vorn {
namespace {

// Joins the two steps of reading an answer. A body that does not parse fails in the first, and its
// HTTP error is converted to an application error. A body that parses but lists no user fails in
// the second, which is why that message lacks the "unexpected response from server" prefix.
Result<XboxToken> token_of(std::string body) {
    HttpResponse answer;
    answer.status = 200;
    answer.body = std::move(body);
    auto parsed = parse_xbox_token_response(answer);
    if (!parsed) return fail(error_from_http(parsed.error()));
    return xbox_token_from_answer(std::move(*parsed));
}

TEST(XboxAnswer, TokenAndTheFirstUserHash) {
    struct Case {
        const char* label;
        const char* body;
        std::optional<std::pair<std::string, std::string>> token;  // none: fails
        // Compared only for rows without a token, so the successful rows can leave it out.
        const char* error = "";
    };
    // In the list form fields go by position: the second element [[["U"]]] is the claims, whose
    // only field is the user list [["U"]], whose first user is ["U"]. An empty user list is
    // well-formed and fails later than a missing claims field does. A value of the wrong type is
    // described by its type alone, so "SECRET" must not appear in the message.
    const Case cases[] = {
        {"one user", R"({"IssueInstant":"x","Token":"T","DisplayClaims":{"xui":[{"uhs":"U","gtg":"g"}]}})",
         std::pair<std::string, std::string>{"T", "U"}},
        {"later users are ignored", R"({"Token":"T","DisplayClaims":{"xui":[{"uhs":"U1"},{"uhs":"U2"}]}})",
         std::pair<std::string, std::string>{"T", "U1"}},
        {"as lists", R"(["T",[[["U"]]]])", std::pair<std::string, std::string>{"T", "U"}},
        {"no users", R"({"Token":"T","DisplayClaims":{"xui":[]}})", std::nullopt, "Xbox Live returned no user hash"},
        {"no claims", R"({"Token":"T"})", std::nullopt,
         "unexpected response from server: missing field `DisplayClaims`"},
        {"user without hash", R"({"Token":"T","DisplayClaims":{"xui":[{}]}})", std::nullopt,
         "unexpected response from server: missing field `uhs`"},
        {"token twice", R"({"Token":"T","Token":"T","DisplayClaims":{"xui":[]}})", std::nullopt,
         "unexpected response from server: duplicate field `Token`"},
        {"token of another type quotes nothing", R"({"Token":"T","DisplayClaims":"SECRET"})", std::nullopt,
         "unexpected response from server: invalid type: string, expected struct DisplayClaims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = token_of(c.body);
        if (c.token) {
            ASSERT_TRUE(got) << got.error().detail;
            EXPECT_EQ(got->token, c.token->first);
            EXPECT_EQ(got->uhs, c.token->second);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().detail, c.error);
        }
    }
}

// Whatever the status or body, the result is an Xbox error, so a refusal that cannot be read still
// gives the user a sentence.
TEST(XstsRefusal, XErrCodesGiveTheirSentences) {
    const std::string generic = "Xbox Live refused the sign-in (XSTS {}, {}).";
    struct Case {
        const char* label;
        std::uint16_t status;
        const char* body;
        // The known codes lie above 2147483647 and would not fit a signed 32-bit integer.
        std::uint64_t code;
        const char* text;
    };
    // Codes are matched one by one, not as a range: 2148916228 lies between known codes and still
    // gets the general sentence with status and code. The code reads as 0 if the body is empty, is
    // not JSON, or has an XErr that is missing, negative, quoted or repeated. The 500 row shows
    // that a readable code is kept for other statuses too.
    const Case cases[] = {
        {"banned", 401, R"({"XErr":2148916227})", 2148916227, "This Xbox account is banned from Xbox Live."},
        {"no Xbox profile", 401, R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"x"})", 2148916233,
         "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to create one, then try again."},
        {"region", 401, R"({"XErr":2148916235})", 2148916235, "Xbox Live is not available in your country or region."},
        {"adult verification", 401, R"({"XErr":2148916236})", 2148916236,
         "This account needs adult verification on xbox.com before it can play."},
        {"adult verification, second code", 401, R"({"XErr":2148916237})", 2148916237,
         "This account needs adult verification on xbox.com before it can play."},
        {"child", 401, R"({"XErr":2148916238})", 2148916238,
         "This is a child account. An adult has to add it to a Microsoft family group before it can play."},
        {"a code between the known ones", 401, R"({"XErr":2148916228})", 2148916228,
         "Xbox Live refused the sign-in (XSTS 401, 2148916228)."},
        {"as a list", 401, R"([2148916227])", 2148916227, "This Xbox account is banned from Xbox Live."},
        {"empty body", 403, "", 0, "Xbox Live refused the sign-in (XSTS 403, 0)."},
        {"not JSON", 403, "<html/>", 0, "Xbox Live refused the sign-in (XSTS 403, 0)."},
        {"no XErr", 403, R"({"Message":"no"})", 0, "Xbox Live refused the sign-in (XSTS 403, 0)."},
        {"negative XErr", 401, R"({"XErr":-1})", 0, "Xbox Live refused the sign-in (XSTS 401, 0)."},
        {"XErr as digits in a text", 401, R"({"XErr":"2148916233"})", 0, "Xbox Live refused the sign-in (XSTS 401, 0)."},
        {"XErr twice", 401, R"({"XErr":2148916233,"XErr":2148916233})", 0,
         "Xbox Live refused the sign-in (XSTS 401, 0)."},
        {"a server error", 500, R"({"XErr":7})", 7, "Xbox Live refused the sign-in (XSTS 500, 7)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto error = xsts_refusal(c.status, c.body);
        EXPECT_EQ(error.kind, ErrorKind::Xbox);
        // The code is checked apart from the sentence because the specific sentences do not
        // contain it.
        EXPECT_EQ(error.xbox_code, c.code);
        EXPECT_EQ(app_error_message(error), c.text);
    }
}

// The first active skin alone decides. If its address is refused, the result is empty and the
// search does not go on to a later skin.
TEST(ActiveSkin, TheFirstActiveSkinOnTheTextureHostOnly) {
    const std::string good = "https://textures.minecraft.net/texture/abc";
    struct Case {
        const char* label;
        std::vector<Skin> skins;
        std::optional<std::string> url;
    };
    // Plain http on the right host is accepted but returned as https. The state ignores letter
    // case yet is not trimmed, so " active" does not count. The host is compared with its case,
    // and it must end where the expected name ends: textures.minecraft.net.evil.example starts
    // with the right text and is still refused.
    const Case cases[] = {
        {"active in capitals over plain http", {{"inactive", "https://textures.minecraft.net/texture/old"},
                                               {"ACTIVE", "http://textures.minecraft.net/texture/abc"}},
         good},
        {"mixed case", {{"Active", good}}, good},
        {"first active on another host; a later good one is not taken",
         {{"active", "https://evil.example/texture/abc"}, {"active", good}}, std::nullopt},
        {"host only as a prefix of another", {{"active", "https://textures.minecraft.net.evil.example/x"}}, std::nullopt},
        {"host in other case", {{"active", "https://TEXTURES.minecraft.net/x"}}, std::nullopt},
        {"blank around the state", {{" active", good}}, std::nullopt},
        {"active without an address", {{"active", ""}}, std::nullopt},
        {"nothing active", {{"inactive", good}}, std::nullopt},
        {"no skins", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(active_skin_url(c.skins), c.url);
    }
}

// An absent skin list reads as empty and an absent address as empty text, which active_skin_url
// then turns into no skin. The name has no such default, and leaving it out fails the whole
// answer.
TEST(ProfileAnswer, MissingSkinsReadAsNone) {
    auto with_skins = read_json_text_as<ProfileAnswer>(R"({"id":"u","name":"Steve","skins":[{"state":"ACTIVE"}]})");
    ASSERT_TRUE(with_skins) << with_skins.error();
    ASSERT_EQ(with_skins->skins.size(), 1u);
    EXPECT_EQ(with_skins->skins[0].url, "");
    auto without = read_json_text_as<ProfileAnswer>(R"({"id":"u","name":"Steve","capes":[]})");
    ASSERT_TRUE(without) << without.error();
    EXPECT_TRUE(without->skins.empty());
    EXPECT_EQ(read_json_text_as<ProfileAnswer>(R"({"id":"u"})").error(), "missing field `name`");
}

}  // namespace
}  // namespace vorn
