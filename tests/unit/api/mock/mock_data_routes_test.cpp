/*
 * Exercises the routes that keep per-account data in the mock: settings sync, the data export,
 * Minecraft account linking and the legal documents. Requests run through the mock's request
 * handler against a MockState made for the test, and the checks then read both the answer and that
 * state, since a refused request must usually leave the state alone. Sync uploads carry raw bytes
 * and a base revision in a header, while the other requests carry JSON or no body. Linking needs
 * its calls in order: start issues a nonce, and finish spends it. The parsing helpers behind the
 * sync routes are also tested on their own, with edge values that are awkward to send as requests.
 */
#include "api/mock/mock_data_routes.h"

#include <gtest/gtest.h>

#include "api/mock/mock_sync_records.h"
#include "fsutil/file_hash.h"
#include "unit/api/mock/mock_test_calls.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::outcome;

// A sync upload is raw bytes plus headers, so this hands an ApiBody straight to the request
// handler. It signs the request with the test token.
MockResult upload(MockState& state, std::string_view path, std::string bytes, HttpHeaders headers) {
    return mock_handle_request(state, HttpMethod::Put, path, ApiBody::raw(std::move(bytes)), headers,
                               mock_test::kToken);
}

// The result must be a success, because it is dereferenced without a check. Reply forms that carry
// no headers give an empty list.
HttpHeaders headers_of(const MockResult& result) {
    if (const auto* json = std::get_if<MockReply::JsonWithHeaders>(&result->form)) return json->headers;
    if (const auto* raw = std::get_if<MockReply::RawBytes>(&result->form)) return raw->headers;
    return {};
}

TEST(MockSync, RevisionsGrowByOneFromZero) {
    MockState state = fresh_state();
    // Base revision 0 means that the client has seen no stored value, so the first upload is
    // accepted and becomes revision 1. The etag header has the number in quotes, and vorn-revision
    // has it bare.
    auto first = upload(state, "/me/sync/k", "v1", {{"if-match", "\"0\""}});
    EXPECT_EQ(outcome(first), "200");
    EXPECT_EQ(body_of(first), Json({{"rev", 1}}));
    EXPECT_EQ(headers_of(first), (HttpHeaders{{"etag", "\"1\""}, {"vorn-revision", "1"}}));

    // The same bytes with the same base are still a conflict, because only revisions are compared:
    // the base says 0 and the stored value is at 1. The error reports the current revision so that
    // the client can catch up.
    auto again = upload(state, "/me/sync/k", "v1", {{"if-match", "\"0\""}});
    EXPECT_EQ(outcome(again), "409 revision_conflict");
    EXPECT_EQ(again.error().extra, Json({{"current_rev", 1}}));
    EXPECT_EQ(state.sync_blobs.at("k").data, "v1");

    // The header name matches in any letter case, and the weak form W/"1" reads as 1. That equals
    // the stored revision, so the value moves on to 2.
    EXPECT_EQ(outcome(upload(state, "/me/sync/k", "v2", {{"If-Match", "W/\"1\""}})), "200");
    auto read = call(state, HttpMethod::Get, "/me/sync/k");
    ASSERT_TRUE(read);
    // A read must answer raw bytes. Any other reply form makes std::get throw, which fails the
    // test.
    const auto& raw = std::get<MockReply::RawBytes>(read->form);
    EXPECT_EQ(raw.bytes, "v2");
    EXPECT_EQ(raw.headers, (HttpHeaders{{"etag", "\"2\""}, {"vorn-revision", "2"}}));
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/me/sync/other")), "404 not_found");
}

// Each row shows which check comes first when several could fail: the kind of body, then its size,
// then a readable base revision, and last the comparison with the stored revision.
TEST(MockSync, UploadChecksInOrder) {
    struct Case {
        const char* label;
        ApiBody body;
        HttpHeaders headers;
        const char* expected;
    };
    // The limit is 1 MiB inclusive, so 1048576 bytes pass and 1048577 do not. The row that is too
    // large also lacks the header, yet reports the size. In the last row If-Match says 5 while
    // nothing is stored, so the matching 0 in the other header does not help.
    const Case cases[] = {
        {"a JSON body before everything", ApiBody::json(Json::object()), {}, "400 invalid_body"},
        {"no body", ApiBody::none(), {{"if-match", "0"}}, "400 invalid_body"},
        {"one byte too many before the header", ApiBody::raw(std::string(1024 * 1024 + 1, 'x')), {},
         "413 payload_too_large"},
        {"exactly 1 MiB", ApiBody::raw(std::string(1024 * 1024, 'x')), {{"if-match", "0"}}, "200"},
        {"an empty body", ApiBody::raw(""), {{"vorn-base-revision", " +0 "}}, "200"},
        {"no base revision", ApiBody::raw("x"), {{"etag", "0"}}, "428 if_match_required"},
        {"an unreadable base revision", ApiBody::raw("x"), {{"if-match", "3.0"}}, "428 if_match_required"},
        {"the first of the two headers wins", ApiBody::raw("x"), {{"If-Match", "5"}, {"vorn-base-revision", "0"}},
         "409 revision_conflict"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        auto result = mock_handle_request(state, HttpMethod::Put, "/me/sync/k", c.body, c.headers, mock_test::kToken);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        // A blob exists exactly when the answer was 200, so no refused upload leaves an entry
        // behind.
        EXPECT_EQ(state.sync_blobs.contains("k"), std::string(c.expected) == "200") << c.label;
    }
}

TEST(MockSync, KeysAreDecodedAndListedInByteOrder) {
    MockState state = fresh_state();
    // The key is decoded from the last path segment. An encoded slash becomes part of the key
    // instead of splitting the path, a plus becomes a space, and everything from the ampersand on
    // is dropped, which turns x+y&rest into "x y".
    for (const char* path : {"/me/sync/b", "/me/sync/B", "/me/sync/a%2Fb", "/me/sync/x+y&rest"}) {
        ASSERT_EQ(outcome(upload(state, path, "12", {{"if-match", "0"}})), "200") << path;
    }
    EXPECT_TRUE(state.sync_blobs.contains("a/b"));
    EXPECT_TRUE(state.sync_blobs.contains("x y"));
    Json list = body_of(call(state, HttpMethod::Get, "/me/sync"));
    std::vector<std::string> keys;
    for (const Json& item : list) {
        keys.push_back(item["key"]);
        EXPECT_EQ(item["rev"], 1);
        EXPECT_EQ(item["size"], 2);
        EXPECT_TRUE(item["updated_at"].is_string());
    }
    // Capital letters sort before small ones in byte order, so B precedes a/b, and the order in
    // which the keys were uploaded does not matter.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a/b", "b", "x y"}));
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/me/sync", nullptr, mock_test::kNoToken)), "401 missing_token");
}

TEST(MockSyncRecords, BaseRevisionAndSegmentReading) {
    // Surrounding spaces, quotes, repeated W/ prefixes and a single sign are accepted, but the
    // rest must be a whole decimal number. The last value is one more than the largest signed
    // 64-bit integer, so it gives no revision instead of wrapping around.
    const std::pair<const char*, std::optional<std::int64_t>> revisions[] = {
        {"4", 4},  {"\"4\"", 4},  {"W/\"4\"", 4},         {" +4 ", 4},    {"W/W/5", 5}, {"-3", -3},
        {"3.0", {}}, {"0x3", {}}, {"", {}}, {"+", {}}, {"-", {}}, {"+-3", {}}, {"9223372036854775808", {}},
    };
    for (const auto& [text, revision] : revisions) EXPECT_EQ(parse_base_revision(std::string(text)), revision) << text;
    EXPECT_EQ(parse_base_revision(std::nullopt), std::nullopt);

    // An encoded plus stays a plus, so it must not pass through the step that turns plus into a
    // space. Broken escapes are kept as they are, and a byte that is not valid UTF-8 becomes the
    // replacement character.
    const std::pair<const char*, const char*> segments[] = {
        {"a%20b", "a b"}, {"a+b", "a b"}, {"a%2Bb", "a+b"}, {"a&b", "a"}, {"100%", "100%"}, {"%zz", "%zz"},
        {"%FF", "\uFFFD"},
    };
    for (const auto& [segment, text] : segments) EXPECT_EQ(decode_path_segment(segment), text) << segment;
}

TEST(MockSyncRecords, RevisionHeadersWriteTheSignedRevision) {
    // The smallest 64-bit value has no positive counterpart, so code that negates before printing
    // would fail on it.
    const std::pair<std::int64_t, const char*> revisions[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"},
    };
    for (const auto& [revision, text] : revisions) {
        EXPECT_EQ(sync_revision_headers(revision),
                  (HttpHeaders{{"etag", fmt::format("\"{}\"", text)}, {"vorn-revision", text}}))
            << revision;
    }
}

TEST(MockExport, HoldsTheAccountsDataAndChangesNothing) {
    MockState state = fresh_state();
    ASSERT_EQ(outcome(upload(state, "/me/sync/k", "x", {{"if-match", "0"}})), "200");
    // This is a copy taken before the export, so that the last check can show that building the
    // document left the account unchanged.
    const Json me = state.me;
    Json document = body_of(call(state, HttpMethod::Get, "/me/export"));
    EXPECT_EQ(document["format_version"], 1);
    EXPECT_EQ(document["controller_note"],
              "This file contains all personal data the Vorn service stores about your account.");
    EXPECT_EQ(document["account"], me);
    EXPECT_EQ(document["minecraft_accounts"], me["minecraft_accounts"]);
    EXPECT_EQ(document["consents"], state.consents["consents"]);
    EXPECT_EQ(document["friends"].size(), state.friends.size());
    // A friend is reduced to these three fields, and the presence is left out.
    EXPECT_EQ(document["friends"][0], Json({{"user_id", "u_101"}, {"display_name", "Kiraa"},
                                            {"since", state.friends[0]["since"]}}));
    EXPECT_EQ(document["friend_requests"], Json::array()) << "pending requests are not exported";
    // The export lists the key and revision of each synced value, not its content.
    EXPECT_EQ(document["settings_sync"], Json::array({{{"key", "k"}, {"revision", 1}}}));
    EXPECT_EQ(document["cosmetics"]["equipped"], Json({{"cape", "cape_vorn"}, {"hat", "hat_lantern"}}));
    EXPECT_EQ(document["security_events"], Json::array());
    EXPECT_EQ(state.me, me);
}

TEST(MockLink, StartThenFinishLinksTheFixtureAccount) {
    MockState state = fresh_state();
    // An entry with the uuid of the account about to be linked, but with an outdated name. Linking
    // must overwrite it instead of adding a second one.
    state.me["minecraft_accounts"] = Json::array({{{"uuid", "b27e94c1d5f84a3e9c06f1a8d4e7b352"}, {"name", "old"}}});
    Json started = body_of(call(state, HttpMethod::Post, "/me/minecraft/link/start"));
    const std::string nonce = started["nonce"];
    EXPECT_EQ(nonce.size(), 40u);
    // The server id is the SHA-1 of the nonce in hex without its leading zeros, so a digest
    // starting with 00ab would be sent as ab and the rest.
    std::string server_id = hash_bytes_hex(nonce, HashKind::Sha1);
    server_id.erase(0, server_id.find_first_not_of('0'));
    EXPECT_EQ(started["server_id"], server_id);
    EXPECT_EQ(started["expires_in"], 300);
    EXPECT_EQ(state.counter, 1u);

    // The player name is matched without regard to letter case, and the answer uses the fixture's
    // spelling.
    auto finished = call(state, HttpMethod::Post, "/me/minecraft/link/finish",
                         {{"nonce", nonce}, {"username", "lexi_builds"}});
    EXPECT_EQ(outcome(finished), "200");
    EXPECT_EQ(body_of(finished)["name"], "Lexi_Builds");
    EXPECT_EQ(body_of(finished)["uuid"], "b27e94c1d5f84a3e9c06f1a8d4e7b352");
    ASSERT_EQ(state.me["minecraft_accounts"].size(), 1u) << "linking again replaces the entry";
    EXPECT_EQ(state.me["minecraft_accounts"][0], body_of(finished));

    // The nonce was spent by the successful call, so even a correct name is refused now.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/minecraft/link/finish",
                           {{"nonce", nonce}, {"username", "Lexi_Builds"}})),
              "400 invalid_or_expired_nonce");
}

TEST(MockLink, AnUnknownPlayerUsesTheNonceUp) {
    MockState state = fresh_state();
    const std::string nonce = body_of(call(state, HttpMethod::Post, "/me/minecraft/link/start"))["nonce"];
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/minecraft/link/finish",
                           {{"nonce", nonce}, {"username", "Nobody"}})),
              "403 mojang_verification_failed");
    // The nonce is removed although the verification failed, so another attempt has to begin with
    // a new start call.
    EXPECT_TRUE(state.link_nonces.empty());
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/minecraft/link/finish",
                           {{"nonce", " " + nonce}, {"username", "Lexi_Builds"}})),
              "400 invalid_or_expired_nonce");
}

TEST(MockLink, UnlinkMatchesUuidsWithOrWithoutDashes) {
    MockState state = fresh_state();
    // The second entry has a number as its uuid. It can never match a path, and it must survive
    // the removal of its neighbour without causing an error.
    state.me["minecraft_accounts"] = Json::array({{{"uuid", "3f8c2a6d9b1e4c7fa05d8e2b6c9f1a47"}}, {{"uuid", 5}}});
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/minecraft/3f8c2a6d-9b1e-4c7f-a05d-8e2b6c9f1a47")), "204");
    EXPECT_EQ(state.me["minecraft_accounts"], Json::array({{{"uuid", 5}}}));
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/minecraft/3f8c2a6d9b1e4c7fa05d8e2b6c9f1a47")),
              "404 not_found");
    // Without the account list the route answers an internal error, and the key exists again
    // afterwards.
    state.me.erase("minecraft_accounts");
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/minecraft/x")), "500 internal");
    EXPECT_TRUE(state.me.contains("minecraft_accounts"));
}

TEST(MockLegal, AnswersTheFixtureDocumentsUnderTheirOlderKeys) {
    MockState state = fresh_state();
    Json privacy = body_of(call(state, HttpMethod::Get, "/legal/privacy/current", nullptr, mock_test::kNoToken));
    EXPECT_EQ(privacy["kind"], "privacy");
    EXPECT_EQ(privacy["version"], "2026-09-01");
    EXPECT_EQ(privacy["effective_at"], "2026-09-01T00:00:00Z");
    EXPECT_TRUE(privacy["content_md"].get<std::string>().find("## Your rights") != std::string::npos);
    // The exact size shows that nothing beyond the four keys checked above is sent.
    EXPECT_EQ(privacy.size(), 4u);
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/legal/cookies/current")), "404 not_found");
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/legal/terms/latest")), "404 not_found");
}

}  // namespace
}  // namespace vorn
