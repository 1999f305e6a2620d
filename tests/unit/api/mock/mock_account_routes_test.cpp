/*
 * Sends requests for the account, its avatar and its consents to the mock API, then checks both
 * the answer and what the request left behind in MockState. Every test builds its own state with
 * fresh_state, runs requests on it, and reads the status and error code through outcome and the
 * JSON through body_of. The tables make a new state for each row, so rows do not affect one
 * another. Refused requests must leave the state as it was.
 */
#include "api/mock/mock_account_routes.h"

#include <gtest/gtest.h>

#include "unit/api/mock/mock_test_calls.h"
#include "fsutil/time.h"

namespace vorn {
namespace {

using namespace std::string_literals;
using mock_test::body_of;
using mock_test::call;
using mock_test::call_bytes;
using mock_test::fresh_state;
using mock_test::outcome;

const std::string kPngHeader = "\x89PNG\r\n\x1a\n"s;

TEST(MockMe, AnswersTheAccount) {
    MockState state = fresh_state();
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/me")), state.me);
}

TEST(MockUpdateMe, ChangesTheNameAndThePresenceFlags) {
    // name, visible and share are the values expected in the account after the call. A refused row
    // therefore repeats the starting values, Alexis, true and false, even where its body asks for
    // something else.
    struct Case {
        const char* label;
        Json body;
        const char* expected;
        const char* name;
        bool visible;
        bool share;
    };
    // Some bodies pair a bad field with a good one. A name of two bytes refuses the whole request,
    // so presence_visible stays true; the number 5 as a name is merely skipped, and
    // presence_visible in the same body still becomes false.
    const Case cases[] = {
        {"a new name, trimmed", {{"display_name", " Lexi_2 "}}, "200", "Lexi_2", true, false},
        {"a name of two bytes", {{"display_name", "ab"}, {"presence_visible", false}}, "400 invalid_display_name",
         "Alexis", true, false},
        {"a name with a dash", {{"display_name", "lexi-2"}}, "400 invalid_display_name", "Alexis", true, false},
        {"a taken name changes nothing", {{"display_name", "TAKEN_NAME"}, {"presence_share_server", true}},
         "409 display_name_taken", "Alexis", true, false},
        {"a name that is no text is skipped", {{"display_name", 5}, {"presence_visible", false}}, "200", "Alexis",
         false, false},
        {"both flags", {{"presence_visible", false}, {"presence_share_server", true}}, "200", "Alexis", false, true},
        {"flags that are no booleans are ignored", {{"presence_visible", "false"}, {"presence_share_server", 1}},
         "200", "Alexis", true, false},
        {"an empty body", nullptr, "200", "Alexis", true, false},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Patch, "/me", c.body);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        EXPECT_EQ(state.me["display_name"], c.name) << c.label;
        EXPECT_EQ(state.me["presence_visible"], c.visible) << c.label;
        EXPECT_EQ(state.me["presence_share_server"], c.share) << c.label;
        if (result) {
            EXPECT_EQ(body_of(result), state.me) << c.label;
        }
    }
}

TEST(MockDeleteMe, SchedulesThePurgeAWeekAheadAndKeepsTheAccount) {
    struct Case {
        const char* label;
        bool two_factor;
        Json body;
        const char* expected;
    };
    // The password is checked before the code, so a wrong password with a good code answers
    // invalid_credentials. The code is trimmed before its length counts: " 1234 " is six bytes but
    // leaves four digits and is refused. A missing code has its own error, two_factor_required.
    const Case cases[] = {
        {"a password", false, {{"password", "hunter22"}}, "202"},
        {"no password", false, Json::object(), "401 invalid_credentials"},
        {"the password wrong", true, {{"password", "wrong"}, {"two_factor_code", "123456"}}, "401 invalid_credentials"},
        {"two-factor without a code", true, {{"password", "hunter22"}}, "401 two_factor_required"},
        {"two-factor with a short code", true, {{"password", "hunter22"}, {"two_factor_code", " 1234 "}},
         "401 invalid_two_factor"},
        {"two-factor with a code", true, {{"password", "hunter22"}, {"two_factor_code", "123456"}}, "202"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        state.me["two_factor_enabled"] = c.two_factor;
        // Copied after the two-factor flag is set, so the last comparison sees only what the
        // request itself changed.
        const Json me = state.me;
        const std::uint64_t before = unix_now();
        const MockResult result = call(state, HttpMethod::Delete, "/me", c.body);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        if (result) {
            const std::string purge = body_of(result)["purge_after"];
            // The purge time depends on the moment of the request, so it is checked against a
            // range: 7 * 86400 = 604800 seconds after a time read before the call and after one
            // read later. Comparing text works because timestamps in one fixed ISO 8601 layout
            // sort by time.
            EXPECT_GE(purge, format_utc_iso8601(before + 7 * 86400)) << c.label;
            EXPECT_LE(purge, format_utc_iso8601(unix_now() + 7 * 86400)) << c.label;
        }
        EXPECT_EQ(state.me, me) << c.label;
    }
}

TEST(MockAvatar, AcceptsSmallPicturesOfFourFormats) {
    struct Case {
        const char* label;
        ApiBody body;
        const char* expected;
        const char* media_type;
    };
    // The s suffix keeps the zero bytes of the WebP rows; a plain literal would be cut at the
    // first one, after RIFF. Those rows show that a WebP needs at least one byte after its 12-byte
    // header. The size rows subtract the 8 bytes of kPngHeader: 8 + 2'097'144 = 2'097'152 is
    // accepted, one byte more is not. A null media_type marks a row that must be refused.
    const Case cases[] = {
        {"a PNG", ApiBody::raw(kPngHeader + "rest"), "200", "image/png"},
        {"a JPEG", ApiBody::raw("\xFF\xD8\xFF\xE0"s), "200", "image/jpeg"},
        {"a WebP of 13 bytes", ApiBody::raw("RIFF\0\0\0\0WEBPV"s), "200", "image/webp"},
        {"a WebP header of 12 bytes", ApiBody::raw("RIFF\0\0\0\0WEBP"s), "422 avatar_unsupported_format", nullptr},
        {"a GIF", ApiBody::raw("GIF89a"s), "200", "image/gif"},
        {"SVG text", ApiBody::raw("<svg/>"s), "422 avatar_unsupported_format", nullptr},
        {"no body", ApiBody::none(), "400 avatar_missing", nullptr},
        {"an empty body", ApiBody::raw(""), "400 avatar_missing", nullptr},
        {"a JSON body", ApiBody::json(Json{{"avatar", "x"}}), "400 avatar_missing", nullptr},
        {"exactly 2 MiB", ApiBody::raw(kPngHeader + std::string(2'097'152 - 8, 'x')), "200", "image/png"},
        {"one byte more", ApiBody::raw(kPngHeader + std::string(2'097'153 - 8, 'x')), "413 payload_too_large",
         nullptr},
        {"too large comes before the format", ApiBody::raw(std::string(2'097'153, 'x')), "413 payload_too_large",
         nullptr},
    };
    for (const HttpMethod method : {HttpMethod::Put, HttpMethod::Post}) {
        for (const auto& c : cases) {
            MockState state = fresh_state();
            const MockResult result = mock_handle_request(state, method, "/me/avatar", c.body, {}, mock_test::kToken);
            EXPECT_EQ(outcome(result), c.expected) << c.label;
            if (c.media_type) {
                const std::string url = state.me.value("avatar_url", "");
                EXPECT_TRUE(url.starts_with("data:"s + c.media_type + ";base64,")) << c.label;
                EXPECT_EQ(state.me["avatar_url_small"], url) << c.label;
                EXPECT_EQ(body_of(result), state.me) << c.label;
            } else {
                // Asking with contains proves that the key is absent, which a null check could
                // not.
                EXPECT_FALSE(state.me.contains("avatar_url")) << c.label;
            }
        }
    }
}

TEST(MockAvatar, RefusalsAndTheDataAddress) {
    MockState state = fresh_state();
    const MockResult unsupported = call_bytes(state, HttpMethod::Put, "/me/avatar", "plain text");
    EXPECT_EQ(unsupported.error().detail, "use a PNG, JPEG, WebP or GIF image");

    ASSERT_EQ(outcome(call_bytes(state, HttpMethod::Put, "/me/avatar", kPngHeader)), "200");
    // Base64 turns 3 bytes into 4 characters, so the 8 header bytes become 12 characters, the last
    // one padding.
    EXPECT_EQ(state.me["avatar_url"], "data:image/png;base64,iVBORw0KGgo=");

    const MockResult removed = call(state, HttpMethod::Delete, "/me/avatar");
    ASSERT_EQ(outcome(removed), "200");
    EXPECT_TRUE(state.me["avatar_url"].is_null());
    EXPECT_TRUE(state.me["avatar_url_small"].is_null());
    EXPECT_EQ(body_of(removed), state.me);
}

TEST(MockAvatar, RemovingCreatesTheKeysAsNull) {
    MockState state = fresh_state();
    const Json me = body_of(call(state, HttpMethod::Delete, "/me/avatar"));
    // Presence is asserted first, since a missing key must not be read from a const Json. The
    // check uses the answer and not state.me, so it shows what a client receives.
    ASSERT_TRUE(me.contains("avatar_url") && me.contains("avatar_url_small"));
    EXPECT_TRUE(me["avatar_url"].is_null());
}

// Finds the record of one purpose, or a shared null when there is none. The result refers into the
// consents argument, so pass a named Json that outlives it, not a temporary.
const Json& record_of(const Json& consents, std::string_view purpose) {
    for (const Json& record : consents["consents"])
        if (record["purpose"] == purpose) return record;
    static const Json kNone;
    return kNone;
}

TEST(MockConsents, ReplaceOnlyTheChoicesSent) {
    MockState state = fresh_state();
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/me/consents")), state.consents);
    const Json before = state.consents;
    const std::string earliest = format_utc_iso8601(unix_now());

    // Of these four keys only analytics is a known purpose with a boolean value. "yes" is no
    // boolean, policy_version cannot be set by the caller, and marketing_emails, with its extra s,
    // names no record.
    const MockResult result = call(state, HttpMethod::Put, "/me/consents",
                                   Json{{"analytics", false}, {"marketing_email", "yes"}, {"policy_version", "v9"},
                                        {"marketing_emails", true}});
    ASSERT_EQ(outcome(result), "200");
    EXPECT_EQ(body_of(result), state.consents);
    const Json& analytics = record_of(state.consents, "analytics");
    EXPECT_EQ(analytics["granted"], false);
    EXPECT_EQ(analytics["policy_version"], "2026-09-01") << "the current policy, not the body's";
    EXPECT_GE(analytics["at"].get<std::string>(), earliest);
    for (const char* untouched : {"ads_personalisation", "marketing_email", "terms", "privacy_notice"})
        EXPECT_EQ(record_of(state.consents, untouched), record_of(before, untouched)) << untouched;
    EXPECT_EQ(state.consents["consents"][1]["purpose"], "analytics") << "records keep their places";
}

TEST(MockConsents, PersonalisedAdsNeedAnAccountOver16) {
    MockState state = fresh_state();
    state.me["over_16"] = false;
    const Json before = state.consents;
    // analytics alone would be a permitted choice, so the unchanged consents below show that the
    // refusal covers the whole request.
    const MockResult refused =
        call(state, HttpMethod::Put, "/me/consents", Json{{"ads_personalisation", true}, {"analytics", true}});
    EXPECT_EQ(outcome(refused), "422 minor_no_personalised_ads");
    EXPECT_EQ(refused.error().detail, "personalised ads are not available for accounts under 16");
    EXPECT_EQ(state.consents, before);

    // Only granting is barred: with over_16 still false, the ads consent can be withdrawn.
    EXPECT_EQ(outcome(call(state, HttpMethod::Put, "/me/consents", Json{{"ads_personalisation", false}})), "200");
    EXPECT_EQ(record_of(state.consents, "ads_personalisation")["granted"], false);

    state.me["over_16"] = true;
    ASSERT_EQ(outcome(call(state, HttpMethod::Put, "/me/consents", Json{{"ads_personalisation", true}})), "200");
    EXPECT_EQ(record_of(state.consents, "ads_personalisation")["granted"], true);
    EXPECT_EQ(state.consents["personalised_ads_allowed"], true) << "not recomputed";
}

TEST(MockAccountRoutes, AllNeedAToken) {
    const std::pair<HttpMethod, const char*> routes[] = {
        {HttpMethod::Get, "/me"},          {HttpMethod::Patch, "/me"},         {HttpMethod::Delete, "/me"},
        {HttpMethod::Put, "/me/avatar"},   {HttpMethod::Post, "/me/avatar"},   {HttpMethod::Delete, "/me/avatar"},
        {HttpMethod::Get, "/me/consents"}, {HttpMethod::Put, "/me/consents"},
    };
    for (const auto& [method, path] : routes) {
        MockState state = fresh_state();
        // With a token, an avatar upload without a picture answers avatar_missing. Here
        // missing_token must win, so the token is checked before the body.
        EXPECT_EQ(outcome(call(state, method, path, nullptr, mock_test::kNoToken)), "401 missing_token") << path;
    }
}

}  // namespace
}  // namespace vorn
