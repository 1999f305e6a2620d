// Handing out a Minecraft token that lasts: the cached one while it does, a silent renewal over
// loopback HTTPS otherwise, and the mark that asks for a new sign-in when renewal is impossible.

#include <gtest/gtest.h>

#include "api/keychain.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "integration/outside_services_rig.h"
#include "microsoft/fresh_token.h"
#include "microsoft/token_cache.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

// SetUp lists this account as a real one and lets the profile route answer with it, so by default
// a renewal ends in the account it began with. kOtherUuid is in neither place until a test puts it
// into the profile answer.
constexpr std::string_view kUuid = "069a79f444e94726a5befca90e38aaf5";
constexpr std::string_view kOtherUuid = "853c80ef3c3749fdaa49938b674adae6";
constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";

// Serves both the user and the XSTS route, as both answers are given the same shape. Doubled
// braces are fmt's way to write a literal one.
TestResponse xbox_answer(std::string_view token) {
    return TestResponse::json(fmt::format(R"({{"Token":"{}","DisplayClaims":{{"xui":[{{"uhs":"uhs"}}]}}}})", token));
}

TestResponse profile_of(std::string_view uuid, std::string_view name) {
    return TestResponse::json(fmt::format(R"({{"id":"{}","name":"{}","skins":[],"capes":[]}})", uuid, name));
}

// The routes answer with "-NEW" tokens while cache_token stores "-OLD" ones, so the value a test
// gets back tells whether it came from the keychain or from a renewal.
class FreshMinecraftTokenTest : public testing::OutsideServicesTest {
protected:
    void SetUp() override {
        testing::write_file(accounts_file, fmt::format(R"([{{"uuid":"{}","name":"Notch","mock":false}},)"
                                                       R"({{"uuid":"mock-1","name":"Mocky","mock":true}}])",
                                                       kUuid));
        start_state();
        st->env.ms_client_id = "client-1";

        server->route("POST", std::string(kTokenPath),
                      TestResponse::json(R"({"access_token":"MS-NEW","refresh_token":"REFRESH-NEW",)"
                                         R"("expires_in":3600})"));
        server->route("POST", "/user/authenticate", xbox_answer("USER"));
        server->route("POST", "/xsts/authorize", xbox_answer("XSTS"));
        server->route("POST", "/authentication/login_with_xbox",
                      TestResponse::json(R"({"access_token":"MC-NEW","expires_in":86400})"));
        server->route("GET", "/minecraft/profile", profile_of(kUuid, "Notch"));
    }

    // Stores an access token and a refresh token together. Zero is long past, so cache_token(0)
    // rules the cached token out and leaves the refresh token to renew with. A failed ASSERT here
    // leaves this helper, not the test that called it.
    void cache_token(std::uint64_t expires_at) {
        ASSERT_TRUE(store_account_tokens(&credentials, kUuid, "REFRESH-OLD", McToken{"MC-OLD", expires_at}));
    }

    Result<std::string> fresh_token(std::string_view uuid = kUuid) {
        return run(fresh_minecraft_token(*st, std::string(uuid)));
    }

    // What accounts.json says of the account now (the store in memory may differ from the file).
    bool marked_on_disk() {
        auto reloaded = AccountStore::load(accounts_file);
        auto account = reloaded->find_account(kUuid, false);
        // An account that is not in the file also counts as unmarked, so a false answer does not
        // prove that the account is still there.
        return account && account->needs_reauth;
    }
};

TEST_F(FreshMinecraftTokenTest, MockModeAnswersAtOnceForAnyUuid) {
    st->api->mock_mode = true;
    // No store holds this uuid. The mock answer is built from the uuid itself, behind a fixed
    // prefix, and needs no account.
    auto token = fresh_token("nobody-has-this");
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "mock-mc-token-nobody-has-this");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FreshMinecraftTokenTest, ACachedTokenThatLastsIsAnsweredWithoutARequestEvenForAMarkedAccount) {
    // This is the call that sets needs_reauth, as the check of the file at the end shows.
    // Answering from the cache must leave that mark in place.
    ASSERT_TRUE(st->accounts->update_accounts(kUuid));
    cache_token(unix_now() + 3600);
    auto token = fresh_token();
    ASSERT_TRUE(token) << app_error_message(token.error());
    EXPECT_EQ(*token, "MC-OLD");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(marked_on_disk());
}

TEST_F(FreshMinecraftTokenTest, ATokenThatEndsTooSoonIsRenewedWithTheRefreshGrantAndClearsTheMark) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
    };
    // The margin itself is already too short: a token that ends at now + kMcTokenFreshnessMargin
    // is renewed. If the clock moves on before the check, even less time is left, so the case
    // holds either way.
    const Case cases[] = {
        {"ends in exactly ten minutes", [&] { cache_token(unix_now() + kMcTokenFreshnessMargin); }},
        {"the cached entry is not a token",
         [&] {
             // Written straight into the keychain because cache_token can only store a well-formed
             // token. The refresh token is still there, so an unreadable cached entry leads to a
             // renewal and not to a new sign-in.
             ASSERT_TRUE(keychain_write(&credentials, mc_token_entry(kUuid), "not json"));
             ASSERT_TRUE(keychain_write(&credentials, ms_refresh_entry(kUuid), "REFRESH-OLD"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        c.prepare();
        // Set anew for each case, since the renewal in the case before took the mark away.
        ASSERT_TRUE(st->accounts->update_accounts(kUuid));

        auto token = fresh_token();
        ASSERT_TRUE(token) << app_error_message(token.error());
        EXPECT_EQ(*token, "MC-NEW");
        auto requests = server->requests();
        ASSERT_FALSE(requests.empty());
        // The renewal opens with the refresh grant. Checking requests[0] relies on the clear at
        // the top of the loop, without which it would be the first case's request.
        EXPECT_EQ(requests[0].target, kTokenPath);
        EXPECT_EQ(requests[0].body,
                  "client_id=client-1&grant_type=refresh_token&refresh_token=REFRESH-OLD"
                  "&scope=XboxLive.signin+offline_access");
        EXPECT_FALSE(marked_on_disk());
        // The answer brought a new refresh token, which has to replace the one just used for the
        // next renewal.
        EXPECT_EQ(keychain_get(&credentials, ms_refresh_entry(kUuid)).value(), "REFRESH-NEW");
    }
}

TEST_F(FreshMinecraftTokenTest, WhenNoSilentRenewalIsPossibleTheAccountIsMarked) {
    struct Case {
        const char* label;
        bool refresh_stored;
        TestResponse token_answer;
        ErrorKind kind;
        bool marked;
    };
    // Only a missing or refused refresh token asks for a new sign-in. A 503 says nothing about the
    // token, so the account stays unmarked and a later try can still succeed.
    const Case cases[] = {
        {"no refresh token stored", false, TestResponse::json("{}"), ErrorKind::ReauthRequired, true},
        {"the refresh token is refused", true,
         TestResponse::json(R"({"error":"invalid_grant","error_description":"expired"})", 400),
         ErrorKind::ReauthRequired, true},
        {"the token endpoint fails otherwise", true, TestResponse::text("", 503), ErrorKind::Microsoft, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Also has to succeed in the first case, where nothing has been stored yet.
        ASSERT_TRUE(delete_account_tokens(&credentials, kUuid));
        // Adding the account again takes its mark away.
        McAccount notch;
        notch.uuid = kUuid;
        notch.name = "Notch";
        ASSERT_TRUE(st->accounts->upsert_account(notch));
        if (c.refresh_stored) cache_token(0);
        server->route("POST", std::string(kTokenPath), c.token_answer);

        auto token = fresh_token();
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind, c.kind);
        if (c.kind == ErrorKind::ReauthRequired) {
            EXPECT_EQ(app_error_message(token.error()), "Sign in to Notch again");
        }
        EXPECT_EQ(marked_on_disk(), c.marked);
    }
}

TEST_F(FreshMinecraftTokenTest, RefusalsBeforeAnyRenewal) {
    auto unknown = fresh_token("mock-1");  // a mock account is not one to renew
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::NoMinecraftAccount);

    // An expired token with a refresh token beside it would normally be renewed, so the missing
    // client id is the one thing left to stop this call.
    cache_token(0);
    st->env.ms_client_id.reset();
    auto unconfigured = fresh_token();
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().kind, ErrorKind::NotConfigured);
    EXPECT_EQ(app_error_message(unconfigured.error()), "Microsoft sign-in is not configured in this build.");
    // Covers both refusals above: neither the mock account nor the missing client id leads to a
    // request.
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(marked_on_disk());
}

TEST_F(FreshMinecraftTokenTest, ARefreshTokenOfAnotherAccountStoresThatAccountButFails) {
    cache_token(0);
    // The refresh grant itself succeeds here, and the mismatch shows only when the profile names
    // Jeb instead of Notch.
    server->route("GET", "/minecraft/profile", profile_of(kOtherUuid, "Jeb"));
    auto token = fresh_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind, ErrorKind::Microsoft);
    EXPECT_EQ(app_error_message(token.error()),
              "Microsoft sign-in failed: Signed in to a different Minecraft account than expected");
    EXPECT_TRUE(st->accounts->find_account(kOtherUuid, false));
    // The entry still reads as cache_token(0) wrote it: the other account's new token must not
    // land under the uuid that was asked for.
    EXPECT_EQ(keychain_get(&credentials, mc_token_entry(kUuid))->value_or(""),
              R"({"access_token":"MC-OLD","expires_at":0})");
}

}  // namespace
}  // namespace vorn
