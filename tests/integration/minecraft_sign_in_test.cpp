// The Microsoft token endpoint, the Xbox Live / XSTS / Minecraft services chain and the Minecraft
// profile against loopback HTTPS servers that speak their protocols.

#include <gtest/gtest.h>

#include "api/keychain.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "integration/outside_services_rig.h"
#include "microsoft/minecraft_sign_in.h"
#include "microsoft/oauth/ms_token_endpoint.h"
#include "microsoft/xbox/minecraft_profile.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::TestResponse;
using testing::TestServer;

// The profile is the one step of the chain asked for with GET; the other paths take POST. The
// loops below pick the method by comparing a path with kProfilePath.
constexpr std::string_view kUserAuthPath = "/user/authenticate";
constexpr std::string_view kXstsPath = "/xsts/authorize";
constexpr std::string_view kLoginPath = "/authentication/login_with_xbox";
constexpr std::string_view kProfilePath = "/minecraft/profile";
constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";

constexpr std::string_view kUuid = "069a79f444e94726a5befca90e38aaf5";
// The skin URL is plain http here on purpose: the chain test expects the same address back with
// https.
const std::string kProfileBody =
    R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch","skins":[)"
    R"({"id":"s1","state":"ACTIVE","url":"http://textures.minecraft.net/texture/292009a4925b58f02c77dadc3ecef07ea4c7472f64e0fdc32ce5522489362680"}],"capes":[]})";

// A short limit stands in for the real 30 seconds; the server never answers within it.
constexpr auto kShortTimeout = 300ms;

// The user token step and the XSTS step answer in this one shape, with the user hash at
// DisplayClaims.xui[0].uhs. The doubled braces are how fmt writes a literal brace.
TestResponse xbox_answer(std::string token, std::string uhs) {
    return TestResponse::json(fmt::format(
        R"({{"IssueInstant":"2024-01-01T00:00:00Z","NotAfter":"2024-01-02T00:00:00Z","Token":"{}",)"
        R"("DisplayClaims":{{"xui":[{{"uhs":"{}"}}]}}}})",
        token, uhs));
}

// The 10 s stall is over thirty times kShortTimeout, so the client's own limit runs out well
// before the server would answer.
TestResponse stalled() {
    TestResponse response = TestResponse::json("{}");
    response.stall = 10s;
    return response;
}

// An answer one byte past the bound of every service answer, sent chunked, so that nothing
// announces its size before the body passes the bound.
TestResponse past_the_service_bound() {
    // Blanks alone are not valid JSON, so a client that parsed this body instead of stopping at
    // the bound would report a different error from the one expected.
    TestResponse response = TestResponse::json(std::string(kMaxServiceAnswerBytes + 1, ' '));
    response.headers.emplace_back("Transfer-Encoding", "chunked");
    // Pieces of 1 MiB without a pause keep the long body quick to send.
    response.drip = testing::DripSpec{.chunk_bytes = 1024 * 1024, .interval = 0ms};
    return response;
}

// Tests compare whole errors with this one, so the kind and the exact text must both match,
// including the bound written in bytes.
AppError past_the_service_bound_error() {
    return AppError::internal(
        fmt::format("unexpected response from server: the answer is larger than {} bytes", kMaxServiceAnswerBytes));
}

class MinecraftSignInTest : public testing::OutsideServicesTest {
protected:
    // Routes are set after start_state(). A test then overrides single steps with route(), which
    // replaces the earlier answer for that method and path.
    void SetUp() override {
        start_state();
        serve_every_step();
    }

    // Every step of the chain answers as the real services do.
    void serve_every_step() {
        server->route("POST", std::string(kUserAuthPath), xbox_answer("USER-TOKEN", "uhs-user"));
        server->route("POST", std::string(kXstsPath), xbox_answer("XSTS-TOKEN", "uhs-xsts"));
        server->route("POST", std::string(kLoginPath),
                      TestResponse::json(R"({"username":"x","roles":[],"access_token":"MC-TOKEN","token_type":"Bearer","expires_in":3600})"));
        server->route("GET", std::string(kProfilePath), TestResponse::json(kProfileBody));
    }

    // Runs the chain from a Microsoft token answer onwards; the token endpoint itself takes no
    // part. The defaults describe an ordinary sign-in, and tests pass other tokens or a shorter
    // limit where these matter.
    Result<McAccount> sign_in(MsTokens tokens = {"MS-ACCESS", "MS-REFRESH", 3600},
                              std::chrono::milliseconds timeout = kXboxRequestTimeout) {
        return run(xbox_minecraft_sign_in(*st, std::move(tokens), timeout));
    }

    // A missing entry and a failed read both come back as nullopt, but the failed read also fails
    // the test. A check against nullopt therefore means that the entry is truly absent.
    std::optional<std::string> entry(std::string_view name) {
        auto value = keychain_get(&credentials, name);
        EXPECT_TRUE(value) << app_error_message(value.error());
        return value ? *value : std::nullopt;
    }
};

TEST_F(MinecraftSignInTest, TheWholeChainSignsInAndStoresTheAccount) {
    // The clock is read on both sides of the sign-in because the exact second is unknown. With
    // before = 1000 and after = 1001, a lifetime of 3600 must give an expiry from 4600 to 4601.
    const auto before = unix_now();
    auto account = sign_in();
    const auto after = unix_now();
    ASSERT_TRUE(account) << app_error_message(account.error());

    EXPECT_EQ(account->uuid, kUuid);
    EXPECT_EQ(account->name, "Notch");
    EXPECT_EQ(account->skin_url,
              "https://textures.minecraft.net/texture/292009a4925b58f02c77dadc3ecef07ea4c7472f64e0fdc32ce5522489362680");
    EXPECT_GE(account->added_at, before);
    EXPECT_LE(account->added_at, after);
    EXPECT_FALSE(account->needs_reauth);
    EXPECT_FALSE(account->mock);

    // The requests, in order, as the services receive them.
    auto requests = server->requests();
    // The count is asserted, not just expected, since the lines below index the list up to 3.
    ASSERT_EQ(requests.size(), 4u);
    const auto& user = requests[0];
    EXPECT_EQ(user.method, "POST");
    EXPECT_EQ(user.target, kUserAuthPath);
    EXPECT_EQ(user.header("Content-Type"), "application/json");
    EXPECT_EQ(user.header("Accept"), "application/json");
    // Bodies are compared as text, so the order of the keys and the absence of blanks are part of
    // the check. The Microsoft access token goes in behind the prefix "d=".
    EXPECT_EQ(user.body,
              R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=MS-ACCESS","SiteName":"localhost"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    const auto& xsts = requests[1];
    EXPECT_EQ(xsts.method, "POST");
    EXPECT_EQ(xsts.target, kXstsPath);
    EXPECT_EQ(xsts.header("Content-Type"), "application/json");
    EXPECT_EQ(xsts.header("Accept"), "application/json");
    // USER-TOKEN comes from the first step's answer, which shows that the steps are chained.
    EXPECT_EQ(xsts.body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["USER-TOKEN"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    const auto& login = requests[2];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, kLoginPath);
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    // Counting the header tells one that was not sent from one sent with an empty value.
    EXPECT_EQ(login.header_count("Accept"), 0u);
    // XSTS's own user hash, not the first step's.
    EXPECT_EQ(login.body, R"({"identityToken":"XBL3.0 x=uhs-xsts;XSTS-TOKEN"})");
    const auto& profile = requests[3];
    EXPECT_EQ(profile.method, "GET");
    EXPECT_EQ(profile.target, kProfilePath);
    EXPECT_EQ(profile.header("Authorization"), "Bearer MC-TOKEN");
    for (const auto& r : requests) EXPECT_FALSE(r.header("User-Agent").empty()) << r.target;

    // Tokens are filed under the undashed uuid from the profile answer, so their keys cannot be
    // formed before the last step of the chain has answered.
    EXPECT_EQ(entry(fmt::format("ms-refresh:{}", kUuid)), "MS-REFRESH");
    auto cached = entry(fmt::format("mc-token:{}", kUuid));
    ASSERT_TRUE(cached);
    auto token = Json::parse(*cached);
    // The fixed beginning pins the key order of the stored text. The number after it depends on
    // the clock and is checked as a range instead.
    EXPECT_TRUE(cached->starts_with(R"({"access_token":"MC-TOKEN","expires_at":)")) << *cached;
    EXPECT_GE(token["expires_at"].get<std::uint64_t>(), before + 3600);
    EXPECT_LE(token["expires_at"].get<std::uint64_t>(), after + 3600);

    // The accounts file is read straight from disk, so this covers what was saved and not just
    // what the running state holds.
    auto stored = Json::parse(testing::read_file(accounts_file));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["uuid"], kUuid);
    EXPECT_EQ(stored[0]["skin_url"], *account->skin_url);
}

// An absent expires_in and one of 0 both fall back to 86,400 seconds, which is 24 * 60 * 60. Taken
// literally, a lifetime of 0 would store a token that has already expired. A null is treated
// differently: the table of refusals below expects an error for it.
TEST_F(MinecraftSignInTest, AMissingOrZeroLifetimeCountsAsOneDay) {
    for (const char* body : {R"({"access_token":"MC-TOKEN"})", R"({"access_token":"MC-TOKEN","expires_in":0})"}) {
        SCOPED_TRACE(body);
        server->route("POST", std::string(kLoginPath), TestResponse::json(body));
        const auto before = unix_now();
        ASSERT_TRUE(sign_in());
        const auto after = unix_now();
        auto expires_at = Json::parse(entry(fmt::format("mc-token:{}", kUuid)).value())["expires_at"].get<std::uint64_t>();
        EXPECT_GE(expires_at, before + 86'400);
        EXPECT_LE(expires_at, after + 86'400);
    }
}

TEST_F(MinecraftSignInTest, WithoutANewRefreshTokenTheEarlierOneStays) {
    // Seeded under the uuid that the profile will answer, so the sign-in meets an existing entry
    // of the same account and could overwrite it.
    ASSERT_TRUE(keychain_write(&credentials, fmt::format("ms-refresh:{}", kUuid), "EARLIER-REFRESH"));
    auto account = sign_in({"MS-ACCESS", "", 0});
    ASSERT_TRUE(account) << app_error_message(account.error());
    EXPECT_EQ(entry(fmt::format("ms-refresh:{}", kUuid)), "EARLIER-REFRESH");
    // The Minecraft token and the account are still stored; leaving the old refresh token alone
    // does not cut the sign-in short.
    EXPECT_TRUE(entry(fmt::format("mc-token:{}", kUuid)));
    EXPECT_TRUE(st->accounts->find_account(kUuid, false));
}

TEST_F(MinecraftSignInTest, SigningInAgainKeepsTheFirstAddedTimeButAnswersTheCurrentOne) {
    // An added time of 1000 lies far in the past, so it cannot be mistaken for the time of this
    // sign-in.
    ASSERT_TRUE(st->accounts->upsert_account({std::string(kUuid), "OldName", std::nullopt, 1000, false, false}));
    ASSERT_TRUE(st->accounts->update_accounts(kUuid));
    auto account = sign_in();
    ASSERT_TRUE(account) << app_error_message(account.error());
    // The returned account carries the time of this sign-in, while the stored record checked below
    // keeps 1000. Callers that need the first time must read the store.
    EXPECT_GT(account->added_at, 1000u);

    auto stored = st->accounts->find_account(kUuid, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->added_at, 1000u);
    EXPECT_EQ(stored->name, "Notch");
    EXPECT_FALSE(stored->needs_reauth);
    // A single account shows that the record was updated in place: the new name replaced "OldName"
    // and no second entry for the uuid was added.
    EXPECT_EQ(st->accounts->minecraft_accounts(false).size(), 1u);
}

// Walks the four steps in chain order and breaks one per case. A refusal in the last step is the
// strictest check: the Minecraft token has been received by then, yet nothing may be stored, so
// storing has to wait for the profile.
TEST_F(MinecraftSignInTest, EveryRefusalEndsTheChainAndStoresNothing) {
    struct Case {
        const char* label;
        std::string_view path;
        TestResponse answer;
        ErrorKind kind;
        std::string message;  // as the page shows it
        // Stays 0 in the rows where Xbox gave no XErr number. The generic XSTS sentence prints
        // that same 0, as in "(XSTS 403, 0)".
        std::uint64_t xbox_code = 0;
    };
    // One status can mean different things at different steps. A 429 is RateLimited at the login,
    // Xbox at XSTS and Microsoft at the user token and the profile; a 403 at the login means the
    // app is not approved. A 204 counts as a failure at the login and the profile although it is a
    // success status, because the step needs a body. An XErr with its own sentence, such as
    // 2148916233, shows that sentence; 2148916228 falls back to the generic one with the status
    // and the number.
    const Case cases[] = {
        {"user token refused", kUserAuthPath, TestResponse::text("", 400), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Xbox Live sign-in failed (400 Bad Request)"},
        {"user token unauthorised", kUserAuthPath, TestResponse::text("", 401), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Xbox Live sign-in failed (401 Unauthorized)"},
        {"user token rate limited", kUserAuthPath, TestResponse::text("", 429), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Xbox Live sign-in failed (429 Too Many Requests)"},
        {"user token server error", kUserAuthPath, TestResponse::text("", 503), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Xbox Live sign-in failed (503 Service Unavailable)"},
        {"user token without users", kUserAuthPath, TestResponse::json(R"({"Token":"T","DisplayClaims":{"xui":[]}})"),
         ErrorKind::Microsoft, "Microsoft sign-in failed: Xbox Live returned no user hash"},
        {"user token answer of another shape", kUserAuthPath, TestResponse::json(R"({"Token":"T"})"),
         ErrorKind::Internal, "unexpected response from server: missing field `DisplayClaims`"},
        {"no Xbox profile", kXstsPath, TestResponse::json(R"({"XErr":2148916233})", 401), ErrorKind::Xbox,
         "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to create one, then try again.",
         2148916233},
        {"an XErr without a sentence", kXstsPath, TestResponse::json(R"({"XErr":2148916228})", 401), ErrorKind::Xbox,
         "Xbox Live refused the sign-in (XSTS 401, 2148916228).", 2148916228},
        {"XSTS forbidden without a body", kXstsPath, TestResponse::text("", 403), ErrorKind::Xbox,
         "Xbox Live refused the sign-in (XSTS 403, 0)."},
        {"XSTS rate limited", kXstsPath, TestResponse::text("slow down", 429), ErrorKind::Xbox,
         "Xbox Live refused the sign-in (XSTS 429, 0)."},
        {"XSTS server error", kXstsPath, TestResponse::text("<html/>", 500), ErrorKind::Xbox,
         "Xbox Live refused the sign-in (XSTS 500, 0)."},
        {"XSTS answer of another shape", kXstsPath, TestResponse::json("[]"), ErrorKind::Internal,
         "unexpected response from server: invalid length 0, expected struct XboxAnswer with 2 elements"},
        {"login not approved", kLoginPath, TestResponse::json("{}", 403), ErrorKind::NotConfigured,
         "This launcher's Azure app is not yet approved by Mojang for Minecraft sign-in."},
        {"login rate limited", kLoginPath, TestResponse::json("{}", 429), ErrorKind::RateLimited,
         "Too many attempts - try again in a moment"},
        {"login unauthorised", kLoginPath, TestResponse::json("{}", 401), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Minecraft services sign-in failed (401)"},
        {"login without content", kLoginPath, TestResponse::text("", 204), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Minecraft services sign-in failed (204)"},
        {"login server error", kLoginPath, TestResponse::text("", 503), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Minecraft services sign-in failed (503)"},
        {"login lifetime null", kLoginPath, TestResponse::json(R"({"access_token":"MC","expires_in":null})"),
         ErrorKind::Internal, "unexpected response from server: invalid type: null, expected u64"},
        {"profile with an expired token", kProfilePath, TestResponse::json("{}", 401), ErrorKind::ReauthRequired,
         "Sign in to this Minecraft account again"},
        {"game not owned", kProfilePath, TestResponse::json(R"({"error":"NOT_FOUND"})", 404), ErrorKind::Microsoft,
         "Microsoft sign-in failed: This Microsoft account doesn't own Minecraft: Java Edition (or hasn't picked a "
         "username yet)."},
        {"profile forbidden", kProfilePath, TestResponse::json("{}", 403), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Could not load the Minecraft profile (403)"},
        {"profile rate limited", kProfilePath, TestResponse::json("{}", 429), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Could not load the Minecraft profile (429)"},
        {"profile server error", kProfilePath, TestResponse::text("", 502), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Could not load the Minecraft profile (502)"},
        {"profile without content", kProfilePath, TestResponse::text("", 204), ErrorKind::Microsoft,
         "Microsoft sign-in failed: Could not load the Minecraft profile (204)"},
        {"profile without a name", kProfilePath, TestResponse::json(R"({"id":"u"})"), ErrorKind::Internal,
         "unexpected response from server: missing field `name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts back the good answers first, or the refusal from the previous row would end the
        // chain before it reached the step under test. The override has to follow, since the later
        // route wins.
        serve_every_step();
        server->route(c.path == kProfilePath ? "GET" : "POST", std::string(c.path), c.answer);
        auto got = sign_in();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, c.kind);
        EXPECT_EQ(app_error_message(got.error()), c.message);
        EXPECT_EQ(got.error().xbox_code, c.xbox_code);
        // Holds for the rate limited rows too, whose answers carry no waiting time.
        EXPECT_EQ(got.error().retry_after, std::nullopt);
        // Checked in each round without clearing the store, so one stray write would fail its own
        // round and those after it.
        EXPECT_TRUE(credentials.entries().empty());
        EXPECT_FALSE(std::filesystem::exists(accounts_file));
    }
}

TEST_F(MinecraftSignInTest, AStepThatNeverAnswersTimesOut) {
    // Stalling one step at a time shows that the limit reaches the four requests alike and that a
    // late answer leaves nothing behind.
    for (auto path : {kUserAuthPath, kXstsPath, kLoginPath, kProfilePath}) {
        SCOPED_TRACE(path);
        serve_every_step();
        server->route(path == kProfilePath ? "GET" : "POST", std::string(path), stalled());
        auto got = sign_in({"MS-ACCESS", "MS-REFRESH", 0}, kShortTimeout);
        ASSERT_FALSE(got);
        // A timeout is a network error and not a Microsoft or Xbox one, whichever step was
        // waiting.
        EXPECT_EQ(got.error(), AppError::network("timed out"));
        EXPECT_TRUE(credentials.entries().empty());
        EXPECT_FALSE(std::filesystem::exists(accounts_file));
    }
}

// Every answer of the chain and of the token endpoint is held whole, so each is bounded as the
// service's own answers are: one past the bound ends its step with the same clear error, whatever
// the rest of the body would have been.
TEST_F(MinecraftSignInTest, AnAnswerPastTheServiceBoundEndsItsStep) {
    for (auto path : {kUserAuthPath, kXstsPath, kLoginPath, kProfilePath}) {
        SCOPED_TRACE(path);
        serve_every_step();
        server->route(path == kProfilePath ? "GET" : "POST", std::string(path), past_the_service_bound());
        // The usual limit is kept here, because the large body needs time to arrive and a short
        // limit could end the step with "timed out" instead.
        auto got = sign_in();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), past_the_service_bound_error());
        EXPECT_TRUE(credentials.entries().empty());
        EXPECT_FALSE(std::filesystem::exists(accounts_file));
    }

    // The profile alone, as every install asks for it.
    server->route("GET", std::string(kProfilePath), past_the_service_bound());
    // Called without the chain around it, so the bound must be kept by the profile request itself
    // and not by the sign-in that uses it.
    auto profile = run(fetch_minecraft_profile(*st->api->http, st->api->hosts, "MC-TOKEN"));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), past_the_service_bound_error());

    server->route("POST", std::string(kTokenPath), past_the_service_bound());
    // The token endpoint is not part of sign_in(), so it needs its own call to be covered.
    auto tokens = run(exchange_oauth_token(*st->api->http, st->api->hosts, refresh_token_form("cid", "RT")));
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), past_the_service_bound_error());
}

TEST_F(MinecraftSignInTest, AServiceThatCannotBeReachedFailsToConnect) {
    // Only the XSTS host is moved to a port that refuses connections. The user token step before
    // it still succeeds, so the error comes from the middle of the chain.
    st->api->hosts.xsts = fmt::format("https://127.0.0.1:{}", testing::refused_port());
    auto got = sign_in();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::network("connection failed"));
}

TEST_F(MinecraftSignInTest, FailedStoresKeepWhatWasWrittenBefore) {
    // With the store locked, the first token write fails. The accounts file must not appear
    // either, or an account without tokens would be listed.
    credentials.set_unavailable(true);
    auto locked = sign_in();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, ErrorKind::Keychain);
    EXPECT_FALSE(std::filesystem::exists(accounts_file));

    // The refresh token goes in (its part and its main entry); the Minecraft token does not.
    credentials.set_unavailable(false);
    // The two writes allowed are used up by the refresh token, so the third, which belongs to the
    // Minecraft token, fails. A change in how many entries one value takes would move the failure
    // and this number with it.
    credentials.fail_after_writes(2);
    auto half = sign_in();
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().kind, ErrorKind::Keychain);
    // The store has to be readable again at this point, as entry() turns a failed read into a test
    // failure.
    credentials.set_unavailable(false);
    EXPECT_EQ(entry(fmt::format("ms-refresh:{}", kUuid)), "MS-REFRESH");
    EXPECT_EQ(entry(fmt::format("mc-token:{}", kUuid)), std::nullopt);
    // The accounts file is written after both tokens, so a failure in between leaves it absent.
    // The refresh token is not rolled back.
    EXPECT_FALSE(std::filesystem::exists(accounts_file));
}

TEST_F(MinecraftSignInTest, NoTokenReachesAnErrorText) {
    // Three ways to break the parser: a text where a number belongs, an array instead of an
    // object, and a string cut off before its end. Parser messages often quote the value they
    // stumble on, which is how a token could slip into the text.
    const char* secret_answers[] = {
        R"({"access_token":"SECRET-MC","expires_in":"SECRET-MC"})",
        R"(["SECRET-MC",["SECRET-MC"]])",
        R"({"access_token":"SECRET-MC)",
    };
    for (const char* body : secret_answers) {
        SCOPED_TRACE(body);
        server->route("POST", std::string(kLoginPath), TestResponse::json(body));
        // The tokens passed in share the SECRET prefix with those in the answers, so one search
        // covers both directions.
        auto got = sign_in({"SECRET-MS", "SECRET-RT", 0});
        ASSERT_FALSE(got);
        EXPECT_EQ(app_error_message(got.error()).find("SECRET"), std::string::npos) << app_error_message(got.error());
    }
    // Breaks the first step as well, since the Xbox answers have a shape of their own. The login
    // route still holds its last broken body, but the chain ends before reaching it.
    server->route("POST", std::string(kUserAuthPath), TestResponse::json(R"({"Token":"SECRET-X","DisplayClaims":["SECRET-X"]})"));
    auto got = sign_in({"SECRET-MS", "SECRET-RT", 0});
    ASSERT_FALSE(got);
    EXPECT_EQ(app_error_message(got.error()).find("SECRET"), std::string::npos) << app_error_message(got.error());
}

// ---- the token endpoint ------------------------------------------------------------------------

TEST_F(MinecraftSignInTest, TokenEndpointReceivesEachGrantAsItsForm) {
    server->route("POST", std::string(kTokenPath),
                  TestResponse::json(R"({"token_type":"bearer","scope":"XboxLive.signin offline_access",)"
                                     R"("expires_in":3600,"access_token":"AT","refresh_token":"RT"})"));
    struct Case {
        const char* label;
        OAuthForm form;
        std::string body;
    };
    // The codes contain the characters that form encoding changes: "+" becomes %2B, "/" becomes
    // %2F and "=" becomes %3D. A "+" left as it is would be read back as a space, which is how the
    // scope's space is written. "~" is escaped as %7E, while ".", "_" and "-" stay.
    const Case cases[] = {
        {"authorization code",
         authorization_code_form("cid-1", "M.C5+a/b=", "http://localhost:3160/auth", "v3rifier_-~"),
         "client_id=cid-1&grant_type=authorization_code&code=M.C5%2Ba%2Fb%3D"
         "&redirect_uri=http%3A%2F%2Flocalhost%3A3160%2Fauth&code_verifier=v3rifier_-%7E"
         "&scope=XboxLive.signin+offline_access"},
        {"refresh token", refresh_token_form("cid-1", "M.R3+x/y="),
         "client_id=cid-1&grant_type=refresh_token&refresh_token=M.R3%2Bx%2Fy%3D&scope=XboxLive.signin+offline_access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, request_to could find the request of the earlier grant, as both go to the
        // same path.
        server->clear_requests();
        auto tokens = run(exchange_oauth_token(*st->api->http, st->api->hosts, c.form));
        ASSERT_TRUE(tokens) << app_error_message(tokens.error());
        EXPECT_EQ(*tokens, (MsTokens{"AT", "RT", 3600}));
        auto seen = request_to(kTokenPath);
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(seen.header_count("Accept"), 0u);
        EXPECT_EQ(seen.body, c.body);
    }
}

TEST_F(MinecraftSignInTest, TokenEndpointFailures) {
    struct Case {
        const char* label;
        TestResponse answer;
        AppError error;
    };
    // The error text is picked by what the answer offers. The code invalid_grant asks for a new
    // sign-in; otherwise the description is used up to its first line break, so the trace after
    // "\r\n" is dropped; without a description the error code is shown; and a body that is not
    // JSON leaves the status line, "502 Bad Gateway". A success answer without access_token is an
    // internal error.
    const Case cases[] = {
        {"grant refused", TestResponse::json(R"({"error":"invalid_grant","error_description":"expired"})", 400),
         AppError::reauth_required("your Microsoft account")},
        {"client refused", TestResponse::json(R"({"error":"invalid_client","error_description":"AADSTS700016: no app.\r\nTrace: 2"})", 401),
         AppError::microsoft("AADSTS700016: no app.")},
        {"rate limited", TestResponse::json(R"({"error":"temporarily_unavailable"})", 429),
         AppError::microsoft("temporarily_unavailable")},
        {"gateway page", TestResponse::text("<html>bad gateway</html>", 502), AppError::microsoft("502 Bad Gateway")},
        {"no access token", TestResponse::json(R"({"refresh_token":"RT"})"),
         AppError::internal("malformed data: missing field `access_token`")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->route("POST", std::string(kTokenPath), c.answer);
        auto got = run(exchange_oauth_token(*st->api->http, st->api->hosts, refresh_token_form("cid", "RT")));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }

    server->route("POST", std::string(kTokenPath), stalled());
    // The limit is passed per call here, as this request does not go through sign_in().
    auto late = run(exchange_oauth_token(*st->api->http, st->api->hosts, refresh_token_form("cid", "RT"), kShortTimeout));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), AppError::network("timed out"));
}

// ---- the profile on its own ---------------------------------------------------------------------

TEST_F(MinecraftSignInTest, ProfileWithoutAUsableSkin) {
    // The skin is active but its address is not on the texture host used in kProfileBody. The
    // profile must still succeed, with the skin left empty, because a missing picture is no reason
    // to refuse an account.
    server->route("GET", std::string(kProfilePath),
                  TestResponse::json(R"({"id":"u1","name":"Alex","skins":[{"state":"ACTIVE","url":"https://cdn.example/x.png"}]})"));
    auto profile = run(fetch_minecraft_profile(*st->api->http, st->api->hosts, "MC"));
    ASSERT_TRUE(profile) << app_error_message(profile.error());
    EXPECT_EQ(*profile, (McProfile{"u1", "Alex", std::nullopt}));
}

}  // namespace
}  // namespace vorn
