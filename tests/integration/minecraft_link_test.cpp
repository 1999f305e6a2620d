// Linking a Minecraft account to the Vorn account: the service's challenge, the proof through the
// session server and the finish, against one loopback HTTPS server that plays both services.

#include <gtest/gtest.h>

#include "api/session.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "integration/outside_services_rig.h"
#include "microsoft/account_link.h"
#include "microsoft/token_cache.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::TestResponse;
using testing::TestServer;

// The hyphenated spelling goes into the accounts file, the token store and link(), while the join
// body checked below carries the same id without hyphens, so the tests also cover that change of
// spelling.
constexpr std::string_view kUuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
constexpr std::string_view kMeBody = R"({"id":"u1","email":"a@b.c","display_name":"Ann",)"
                                     R"("minecraft":[{"uuid":"069a79f444e94726a5befca90e38aaf5","name":"Notch"}]})";

class MinecraftLinkTest : public testing::OutsideServicesTest {
protected:
    void SetUp() override {
        testing::write_file(accounts_file, fmt::format(R"([{{"uuid":"{}","name":"Notch","mock":false}}])", kUuid));
        start_state();
        // The outer value is empty when the task did not finish in time and the inner one holds
        // the outcome of the store itself, so both are checked before going on.
        auto stored = testing::run_task(runtime, store_session(*st->api, StoredSession{"vorn-token", "ref", 0}));
        ASSERT_TRUE(stored && *stored);
        // The expiry lies an hour ahead, so the link can use MC-TOKEN as it is. The request lists
        // below leave no room for a token refresh.
        ASSERT_TRUE(store_account_tokens(&credentials, kUuid, "REFRESH", McToken{"MC-TOKEN", unix_now() + 3600}));

        // The two values of the challenge part ways later: server_id goes into the join request to
        // the session server, nonce into the finish request to the Vorn service.
        server->route("POST", "/v1/me/minecraft/link/start",
                      TestResponse::json(R"({"nonce":"n-1","server_id":"srv-1","expires_in":60})"));
        server->route("POST", "/session/minecraft/join", TestResponse::text("", 204));
        server->route("POST", "/v1/me/minecraft/link/finish",
                      TestResponse::json(R"({"uuid":"069a79f444e94726a5befca90e38aaf5","name":"Notch"})"));
        server->route("GET", "/v1/me", TestResponse::json(std::string(kMeBody)));
    }

    // Suits the tests whose server answers at once. The test with the oversized answer calls
    // link_minecraft_account itself, because it passes 30 s in place of these 300 ms.
    Result<Me> link(std::string_view uuid = kUuid) {
        return run(link_minecraft_account(*st, std::string(uuid), 300ms));
    }

    // Method and target of the recorded requests in the order they came. Comparing the whole list
    // checks the order of the steps and also that nothing else was sent.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(MinecraftLinkTest, ProvesTheAccountThroughTheSessionServerAndAnswersTheUser) {
    auto me = link();
    ASSERT_TRUE(me) << app_error_message(me.error());
    EXPECT_EQ(me->display_name, "Ann");
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /v1/me/minecraft/link/start", "POST /session/minecraft/join",
                                                   "POST /v1/me/minecraft/link/finish", "GET /v1/me"}));

    auto join = request_to("/session/minecraft/join");
    // The Minecraft token goes only to the session server, never with a bearer.
    EXPECT_EQ(join.body,
              R"({"accessToken":"MC-TOKEN","selectedProfile":"069a79f444e94726a5befca90e38aaf5","serverId":"srv-1"})");
    EXPECT_EQ(join.header("Authorization"), "");
    auto finish = request_to("/v1/me/minecraft/link/finish");
    // No answer before this request contains a name, so "Notch" has to come from the stored
    // account.
    EXPECT_EQ(finish.body, R"({"nonce":"n-1","username":"Notch"})");
    EXPECT_EQ(finish.header("Authorization"), "Bearer vorn-token");
}

TEST_F(MinecraftLinkTest, TheSessionServersRefusals) {
    struct Case {
        const char* label;
        TestResponse answer;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"unauthorised", TestResponse::text("", 401), ErrorKind::ReauthRequired,
         "Sign in to this Minecraft account again"},
        {"forbidden", TestResponse::text("", 403), ErrorKind::ReauthRequired,
         "Sign in to this Minecraft account again"},
        {"server error", TestResponse::text("", 500), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Mojang session server refused the proof (500)"},
    };
    // Clearing the record first makes the count at the end cover this round alone: 2 stands for
    // the start and the refused join. A finish request after a refusal would make it 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("POST", "/session/minecraft/join", c.answer);
        auto me = link();
        ASSERT_FALSE(me);
        EXPECT_EQ(me.error().kind, c.kind);
        EXPECT_EQ(app_error_message(me.error()), c.message);
        EXPECT_EQ(targets().size(), 2u) << "nothing after the refused proof";
    }
}

// The session server's answer is held whole like every other service answer, so it has the same
// bound: a success answer past it, sent chunked, is not a proof.
TEST_F(MinecraftLinkTest, AJoinAnswerPastTheServiceBoundIsRefused) {
    // One byte over the bound, so a limit that is off by one would show up here.
    TestResponse huge = TestResponse::json(std::string(kMaxServiceAnswerBytes + 1, ' '));
    huge.headers.emplace_back("Transfer-Encoding", "chunked");
    huge.drip = testing::DripSpec{.chunk_bytes = 1024 * 1024, .interval = 0ms};
    server->route("POST", "/session/minecraft/join", huge);
    auto me = run(link_minecraft_account(*st, std::string(kUuid), 30s));
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error(), AppError::internal(fmt::format(
                              "unexpected response from server: the answer is larger than {} bytes",
                              kMaxServiceAnswerBytes)));
    EXPECT_EQ(targets().size(), 2u) << "nothing after the refused proof";
}

TEST_F(MinecraftLinkTest, NothingIsSentForAnAccountOfTheOtherModeOrAfterAnUnreadableChallenge) {
    // The stored account has "mock":false, so in mock mode the lookup finds no account for this
    // uuid and the link ends before its first request.
    st->api->mock_mode = true;
    auto other_mode = link();
    ASSERT_FALSE(other_mode);
    EXPECT_EQ(other_mode.error().kind, ErrorKind::NoMinecraftAccount);
    EXPECT_TRUE(server->requests().empty());
    st->api->mock_mode = false;

    // The first body lacks the nonce and the second the server_id. The link has to stop at the
    // challenge, since without both values it could not make the join and finish requests.
    for (const auto* body : {R"({"server_id":"srv-1"})", R"({"nonce":"n-1"})", ""}) {
        SCOPED_TRACE(body);
        server->clear_requests();
        server->route("POST", "/v1/me/minecraft/link/start", TestResponse::json(body));
        auto me = link();
        ASSERT_FALSE(me);
        EXPECT_EQ(me.error().kind, ErrorKind::Internal);
        EXPECT_TRUE(app_error_message(me.error()).starts_with("malformed data: "));
        EXPECT_EQ(targets(), std::vector<std::string>{"POST /v1/me/minecraft/link/start"});
    }
}

// The uuid is passed on without a check of its form, so it must be escaped: "a?b c" becomes
// a%3Fb%20c. A bare "?" would end the path and turn the rest into a query. After the 204 the user
// is fetched again.
TEST_F(MinecraftLinkTest, UnlinkSendsAnyUuidAsOnePathSegment) {
    server->route("DELETE", "/v1/me/minecraft/a%3Fb%20c", TestResponse::text("", 204));
    auto out = testing::run_task(runtime, unlink_minecraft_account(*st, "a?b c"));
    ASSERT_TRUE(out && *out) << (out ? app_error_message(out->error()) : "never finished");
    EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /v1/me/minecraft/a%3Fb%20c", "GET /v1/me"}));
}

}  // namespace
}  // namespace vorn
