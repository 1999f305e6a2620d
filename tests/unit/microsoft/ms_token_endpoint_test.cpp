// Reading the token endpoint's answers: the tokens of a success, and what each refusal means.

#include <gtest/gtest.h>

#include "microsoft/oauth/ms_token_endpoint.h"

namespace vorn {
namespace {

// Comparing the whole form means a missing, extra or altered pair fails the test, not only a wrong
// one among those listed. The redirect address is expected with its colon and slashes untouched,
// so the form holds raw values.
TEST(MsTokenForms, BothGrantsCarryTheirPairsInOrder) {
    const OAuthForm code_form = authorization_code_form("cid", "c0de", "http://localhost:3160/auth", "verifier");
    const OAuthForm expected_code = {
        {"client_id", "cid"},           {"grant_type", "authorization_code"},
        {"code", "c0de"},               {"redirect_uri", "http://localhost:3160/auth"},
        {"code_verifier", "verifier"},  {"scope", "XboxLive.signin offline_access"},
    };
    EXPECT_EQ(code_form, expected_code);

    // The sample token contains +, / and =, characters that form encoding would rewrite. It must
    // come back unchanged, since escaping it here and again when the body is built would send a
    // different token.
    const OAuthForm refresh_form = refresh_token_form("cid", "M.R3_a+b/c=");
    const OAuthForm expected_refresh = {
        {"client_id", "cid"},
        {"grant_type", "refresh_token"},
        {"refresh_token", "M.R3_a+b/c="},
        {"scope", "XboxLive.signin offline_access"},
    };
    EXPECT_EQ(refresh_form, expected_refresh);
}

// Each row is parsed on its own. A row with tokens must match in all three fields, while a row
// without must fail as an internal error whose detail starts with a fixed prefix.
TEST(MsTokens, SuccessBodies) {
    struct Case {
        const char* label;
        const char* body;
        std::optional<MsTokens> tokens;  // none: unreadable
    };
    // Only the access token is required: a missing refresh token reads as empty text and a missing
    // lifetime as 0. Present but wrong is not the same as missing, so a null refresh token or a
    // lifetime of 3599.5 or -1 rejects the whole body. Unknown keys such as token_type are
    // skipped, and a plain list is read by position as access token, refresh token, lifetime.
    const Case cases[] = {
        {"all three", R"({"token_type":"bearer","access_token":"at","refresh_token":"rt","expires_in":3600})",
         MsTokens{"at", "rt", 3600}},
        {"no refresh token", R"({"access_token":"at","expires_in":3600})", MsTokens{"at", "", 3600}},
        {"no lifetime", R"({"access_token":"at","refresh_token":"rt"})", MsTokens{"at", "rt", 0}},
        {"the fields as a list", R"(["at","rt",60])", MsTokens{"at", "rt", 60}},
        {"no access token", R"({"refresh_token":"rt","expires_in":3600})", std::nullopt},
        {"fractional lifetime", R"({"access_token":"at","expires_in":3599.5})", std::nullopt},
        {"negative lifetime", R"({"access_token":"at","expires_in":-1})", std::nullopt},
        {"null refresh token", R"({"access_token":"at","refresh_token":null})", std::nullopt},
        {"access token twice", R"({"access_token":"at","access_token":"at2"})", std::nullopt},
        {"text after the object", R"({"access_token":"at"} x)", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = read_ms_tokens(c.body);
        if (c.tokens) {
            // A fatal check, because the next line dereferences the result.
            ASSERT_TRUE(got) << got.error().detail;
            EXPECT_EQ(*got, *c.tokens);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, ErrorKind::Internal);
            EXPECT_TRUE(got.error().detail.starts_with("malformed data: ")) << got.error().detail;
        }
    }
    // The table compares just the prefix, so this pins one full text: the field is named, but the
    // refresh token that was present is not shown.
    EXPECT_EQ(read_ms_tokens(R"({"refresh_token":"rt"})").error().detail, "malformed data: missing field `access_token`");
}

// The bodies put the marker where a parser is tempted to echo it: in a value of the wrong type, in
// a nested list, in a bare string, in text cut off before its closing quote, and in a positional
// list.
TEST(MsTokens, AnUnreadableSuccessNeverQuotesTheTokens) {
    const char* bodies[] = {
        R"({"access_token":"SECRET-AT","refresh_token":"SECRET-RT","expires_in":"SECRET-X"})",
        R"({"access_token":["SECRET-AT"],"refresh_token":"SECRET-RT"})",
        R"("SECRET-AT")",
        R"({"access_token":"SECRET-AT)",
        R"(["SECRET-AT","SECRET-RT","SECRET-X"])",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        auto got = read_ms_tokens(body);
        ASSERT_FALSE(got);
        // All the planted values share the word SECRET, so one search catches a leak of any of
        // them, even a partial one that keeps this word.
        EXPECT_EQ(got.error().detail.find("SECRET"), std::string::npos) << got.error().detail;
    }
}

// An error code that matches exactly decides first whether the user must sign in again. Otherwise
// the detail comes from the first source that has text: the first line of the description, then
// the error code, then the HTTP status with its phrase.
TEST(TokenEndpointError, RefusalsBecomeTheirErrors) {
    struct Case {
        const char* label;
        std::uint16_t status;
        const char* body;
        ErrorKind kind;
        const char* detail;
    };
    // "AADSTS9002313: bad request.\r\nTrace ID: 1" is cut before the carriage return. "\nmore" has
    // an empty first line, so the code "e" is used instead. An empty object is still a readable
    // answer and gives an empty detail, whereas a null error counts as unreadable and falls back
    // to "400 Bad Request".
    const Case cases[] = {
        {"grant no longer valid", 400, R"({"error":"invalid_grant","error_description":"AADSTS70000: expired"})",
         ErrorKind::ReauthRequired, "your Microsoft account"},
        {"interaction required", 400, R"({"error":"interaction_required"})", ErrorKind::ReauthRequired,
         "your Microsoft account"},
        {"the code in capitals is someone else's", 400, R"({"error":"INTERACTION_REQUIRED"})", ErrorKind::Microsoft,
         "INTERACTION_REQUIRED"},
        {"first line of a two-line description", 400,
         R"({"error":"invalid_request","error_description":"AADSTS9002313: bad request.\r\nTrace ID: 1"})",
         ErrorKind::Microsoft, "AADSTS9002313: bad request."},
        {"no description", 400, R"({"error":"invalid_client"})", ErrorKind::Microsoft, "invalid_client"},
        {"empty description", 401, R"({"error":"invalid_client","error_description":""})", ErrorKind::Microsoft,
         "invalid_client"},
        {"description starting with a line feed", 400, R"({"error":"e","error_description":"\nmore"})",
         ErrorKind::Microsoft, "e"},
        {"empty object", 400, "{}", ErrorKind::Microsoft, ""},
        {"HTML page", 502, "<html>Bad gateway</html>", ErrorKind::Microsoft, "502 Bad Gateway"},
        {"empty body", 503, "", ErrorKind::Microsoft, "503 Service Unavailable"},
        {"null error", 400, R"({"error":null})", ErrorKind::Microsoft, "400 Bad Request"},
        {"a redirect that reached us", 302, "", ErrorKind::Microsoft, "302 Found"},
        {"a status without a phrase", 599, "", ErrorKind::Microsoft, "599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto error = token_endpoint_error(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.detail, c.detail);
    }
}

}  // namespace
}  // namespace vorn
