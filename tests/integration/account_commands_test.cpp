// The account commands through the dispatcher against a loopback service: the exact requests, the
// local checks that send nothing, the answers as the page reads them, malformed answers, and the
// session they restore, make and end.

#include <gtest/gtest.h>

#include "api/keychain.h"
#include "api/session.h"
#include "app/app_setup.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "runtime/runtime.h"
#include "support/command_call.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/signed_in_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using nlohmann::json;
using testing::RecordedRequest;
using testing::TestResponse;
using testing::TestServer;

// The user as the service sends it. It leaves out pending_email, created_at, both avatar addresses
// and early_supporter on purpose, so that comparing the answer with kMePage also checks the
// defaults the client fills in. A field added here must be added to kMePage as well.
constexpr std::string_view kMe =
    R"({"id":"u1","email":"ann@example.test","display_name":"Ann","email_verified":true,"two_factor_enabled":false,)"
    R"("over_16":true,"presence_visible":true,"presence_share_server":false,"minecraft":[]})";
// The same user as the page gets it. The optional texts that kMe lacks become null and
// early_supporter becomes false, so the page finds every key present. Tests compare the whole
// object, so an extra or renamed key fails them.
const json kMePage = {{"id", "u1"},
                      {"email", "ann@example.test"},
                      {"display_name", "Ann"},
                      {"email_verified", true},
                      {"pending_email", nullptr},
                      {"two_factor_enabled", false},
                      {"over_16", true},
                      {"presence_visible", true},
                      {"presence_share_server", false},
                      {"created_at", nullptr},
                      {"minecraft", json::array()},
                      {"avatar_url", nullptr},
                      {"avatar_url_small", nullptr},
                      {"early_supporter", false}};


// Assigning the list replaces the headers that text() may have set instead of adding to them, so a
// case that cares about Content-Type has to pass it itself.
TestResponse answer_with(testing::HeaderList headers, std::string body) {
    TestResponse response = TestResponse::text(std::move(body));
    response.headers = std::move(headers);
    return response;
}

using Reply = testing::CommandReply;

// Each test gets its own loopback service, state, temporary folder and dispatcher. A test calls
// commands by name through ok(), refused() or call(), then checks three places: the requests the
// server recorded, the entry in the credential store, and the session and presence held in st. The
// server keeps recording across calls, so a test that counts requests clears them first.
class AccountCommands : public testing::SignedInFixture {
protected:
    void SetUp() override { use_service(server->base_url() + "/v1"); }

    // Hides the base version and calls it first, since the lines after it write into st. A test
    // may call this again to point at another address, or after changing settings_file, because
    // the settings store is built from that path here and does not follow later changes to the
    // member.
    void use_service(const std::string& base) {
        SignedInFixture::use_service(base);
        st->paths.app_dir = dir.path();
        st->settings = std::make_unique<SettingsStore>(settings_file, load_settings_file(settings_file));
    }

    Reply call(const std::string& cmd, const json& args = json::object()) {
        return testing::call_command(*dispatcher, st, cmd, args);
    }

    // A failed expectation does not stop the test: googletest allows its fatal ASSERT checks only
    // in functions returning void. The value is therefore returned even on failure, and the
    // caller's comparison then reports the error object too.
    json ok(const std::string& cmd, const json& args = json::object()) {
        Reply reply = call(cmd, args);
        EXPECT_TRUE(reply.ok) << cmd << ": " << reply.value.dump();
        return reply.value;
    }

    // The error object of a refused command.
    json refused(const std::string& cmd, const json& args = json::object()) {
        // The value is usually an object with kind and message. Arguments that cannot be read at
        // all are answered with a plain string instead, so tests of those use call() and check
        // is_string().
        Reply reply = call(cmd, args);
        EXPECT_FALSE(reply.ok) << cmd << " answered " << reply.value.dump();
        return reply.value;
    }

    // Two layers are folded into one here: the outer result says whether the store could be read,
    // the inner optional whether an entry exists. A failed read also returns nullopt, which would
    // look like "no entry", so the expectation inside reports it. The test with a failing store
    // calls this only once the store is available again.
    std::optional<std::string> stored_entry() {
        auto text = keychain_get(&credentials, kSessionEntry);
        EXPECT_TRUE(text);
        return text ? *text : std::nullopt;
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    // With no request at all an empty record is returned, because front() on an empty vector is
    // undefined; the size check has already marked the test as failed by then. Requests made
    // earlier in the test count too, unless they were cleared.
    RecordedRequest only_request() const {
        auto all = server->requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.front();
    }

    testing::TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are constructed in
    // declaration order.
    std::filesystem::path settings_file = dir / "settings.json";
    std::shared_ptr<Dispatcher> dispatcher = build_dispatcher();
};

// ---- session restore ------------------------------------------------------------------------------

TEST_F(AccountCommands, RestoreWithoutAReadableEntryAnswersSignedOutAndSendsNothing) {
    // From the third entry on the text is valid JSON that still must not be taken as a session:
    // one has no expires_at, one a negative expires_at, one the access_token key twice. The JSON
    // library by default keeps the last of two equal keys without complaint, so the repeated key
    // has to be noticed separately.
    const std::optional<std::string> entries[] = {
        std::nullopt,
        "not json",
        R"({"access_token":"a","refresh_token":"r"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":-1})",
        R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":0})",
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.value_or("no entry"));
        // The case without an entry writes nothing and also removes nothing, so it has to stay
        // first in the list; after any other case the store would still hold that case's text.
        if (entry) {
            ASSERT_TRUE(keychain_write(&credentials, kSessionEntry, *entry));
        }
        EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}));
        EXPECT_TRUE(server->requests().empty());
        EXPECT_EQ(stored_entry(), entry) << "an unreadable entry stays for the next sign-in to replace";
        EXPECT_FALSE(st->api->session);
        EXPECT_FALSE(presence_running(st->presence));
    }
}

TEST_F(AccountCommands, RestoreOutcomes) {
    struct Case {
        const char* label;
        std::vector<TestResponse> me;
        TestResponse refresh;
        json answer;  // null: the command fails
        bool entry_kept;
        bool signed_out_event;
    };
    // The refresh route answers 500 where no refresh is expected to help. Only the case in which
    // both the token and the refresh are refused ends the session; a server error or an unreadable
    // user makes the command fail but keeps the entry, so a passing fault of the service does not
    // sign anyone out.
    const Case cases[] = {
        {"the user", {TestResponse::json(std::string(kMe))}, TestResponse::json("{}", 500),
         {{"user", kMePage}, {"offline", false}, {"offline_chosen", false}}, true, false},
        {"token and refresh refused", {TestResponse::json(R"({"code":"invalid_token"})", 401)},
         TestResponse::json(R"({"code":"invalid_refresh_token"})", 401),
         {{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}, false, true},
        {"a server error", {TestResponse::json(R"({"code":"boom"})", 500)}, TestResponse::json("{}", 500), nullptr,
         true, false},
        {"a malformed user", {TestResponse::json(R"({"id":"u1"})")}, TestResponse::json("{}", 500), nullptr, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route_sequence("GET", "/v1/me", c.me);
        server->route("POST", "/v1/auth/refresh", c.refresh);
        // Written again for each case, because the refused refresh removes it. The expiry is 0,
        // and the check below finds "Bearer a" on the very first request, so a zero expiry does
        // not make the restore refresh before it tries the token.
        ASSERT_TRUE(keychain_write(&credentials, kSessionEntry, R"({"access_token":"a","refresh_token":"r","expires_at":0})"));
        // The first case leaves presence running. Without this stop the later cases would see that
        // old run and not the result of their own restore.
        stop_presence(st->presence);
        // The shell keeps the events of earlier cases, so what counts is the difference from here,
        // not the total.
        const auto before = shell.events().size();

        Reply reply = call("auth_restore");
        if (c.answer.is_null()) {
            EXPECT_FALSE(reply.ok);
            // The service did answer in these cases, so the failure must not look like a network
            // one. A service out of reach is a different outcome: the command succeeds and says
            // offline.
            EXPECT_NE(reply.value["kind"], "network");
        } else {
            EXPECT_TRUE(reply.ok);
            EXPECT_EQ(reply.value, c.answer);
        }
        // The first request is picked by index because the case with a refused token goes on to
        // send a refresh, so there can be more than one.
        EXPECT_EQ(server->requests().at(0).header("Authorization"), "Bearer a");
        EXPECT_EQ(stored_entry().has_value(), c.entry_kept);
        // Memory follows the store: the session stays usable after a failed restore and is gone
        // once the entry is removed.
        EXPECT_EQ(st->api->session.has_value(), c.entry_kept);
        EXPECT_EQ(shell.events().size() - before, c.signed_out_event ? 1u : 0u);
        // The is_object() test has to come first: reading a key of a constant JSON null throws.
        // Presence is expected only when a user came back, not merely because a session was kept.
        EXPECT_EQ(presence_running(st->presence), c.answer.is_object() && !c.answer["user"].is_null());
    }
}

TEST_F(AccountCommands, RestoreWithTheServiceOutOfReachAnswersOfflineAndKeepsTheSession) {
    // Nothing listens on this port, so the connection is refused at once and the test does not
    // have to wait for a timeout.
    use_service("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1");
    const std::string entry = R"({"access_token":"a","refresh_token":"r","expires_at":0})";
    ASSERT_TRUE(keychain_write(&credentials, kSessionEntry, entry));
    EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", true}, {"offline_chosen", false}}));
    EXPECT_EQ(stored_entry(), entry);
    // ASSERT and not EXPECT, since the next line dereferences the session. The tokens are loaded
    // into memory although no user could be fetched, so the session survives being offline.
    ASSERT_TRUE(st->api->session);
    EXPECT_EQ(st->api->session->access_token, "a");
    EXPECT_FALSE(presence_running(st->presence));
}

// ---- sign-in and sign-out -------------------------------------------------------------------------

std::string login_answer(std::string_view tokens) {
    // Doubled braces are literal braces in a fmt format. The tokens are spliced in as raw members
    // without braces of their own: passing "access_token":"acc" gives
    // {"user":{...},"access_token":"acc"}. At least one member is needed, or the comma after the
    // user makes the JSON invalid.
    return fmt::format(R"({{"user":{},{}}})", kMe, tokens);
}

TEST_F(AccountCommands, SignInSendsTheExactBodyStoresTheSessionAndStartsPresence) {
    struct Case {
        const char* label;
        json args;
        std::string body;
    };
    // The bodies are compared as text, so the order of the keys counts, and it is alphabetical.
    // The e-mail loses surrounding white space, a no-break space and a tab included, while the
    // password goes out untouched. A code loses its spaces inside too, and one that is empty after
    // that is left out of the body. A restore that is null or not given is sent as false.
    const Case cases[] = {
        {"trimmed e-mail, password as typed, no restore",
         {{"email", " \u00a0ann@example.test\t"}, {"password", "  pw  "}},
         R"({"client":"launcher","email":"ann@example.test","password":"  pw  ","restore":false})"},
        {"a code with spaces around and inside, restore",
         {{"email", "a@b"}, {"password", "pw"}, {"two_factor_code", " 123 456 "}, {"restore", true}},
         R"({"client":"launcher","email":"a@b","password":"pw","restore":true,"two_factor_code":"123456"})"},
        {"a code of spaces only, restore null",
         {{"email", "a@b"}, {"password", "pw"}, {"two_factor_code", "   "}, {"restore", nullptr}},
         R"({"client":"launcher","email":"a@b","password":"pw","restore":false})"},
        {"a password of spaces", {{"email", "a@b"}, {"password", "   "}, {"two_factor_code", nullptr}},
         R"({"client":"launcher","email":"a@b","password":"   ","restore":false})"},
    };
    server->route("POST", "/v1/auth/login",
                  TestResponse::json(login_answer(R"("session_id":"s","access_token":"acc","refresh_token":"ref",)"
                                                  R"("expires_in":3600,"csrf_token":"c")")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        // Presence still runs from the case before; stopping it makes the check at the end of the
        // loop prove that this sign-in started it.
        stop_presence(st->presence);
        EXPECT_EQ(ok("auth_login", c.args), kMePage);
        const RecordedRequest login = only_request();
        EXPECT_EQ(login.body, c.body);
        // From the second case on a session is already in memory, so this also shows that a
        // sign-in does not send the old session's token along.
        EXPECT_EQ(login.header("Authorization"), "");
        EXPECT_EQ(login.header("Content-Type"), "application/json");
        auto entry = json::parse(stored_entry().value_or("null"));
        EXPECT_EQ(entry["access_token"], "acc");
        EXPECT_EQ(entry["refresh_token"], "ref");
        // The command took the time a moment before this line does, and the second may have
        // changed in between. Signed in at 1000, the entry holds 4600; checked at 1001, the bound
        // is 1001 + 3599 = 4600 and still holds.
        EXPECT_GE(entry["expires_at"].get<std::uint64_t>(), unix_now() + 3599);
        EXPECT_EQ(entry.size(), 3u) << "the session id and the CSRF value are never kept";
        EXPECT_EQ(st->api->session->access_token, "acc");
        EXPECT_TRUE(presence_running(st->presence));
    }
}

TEST_F(AccountCommands, SignInFailuresChangeNothing) {
    struct Case {
        const char* label;
        json args;
        TestResponse answer;
        std::string kind;
        std::string message;
        bool sent;
    };
    // The first two are refused before anything is sent. In the others the service was asked, and
    // even the answer that carries a valid user and an access token leaves no session behind,
    // because a session without a refresh token is not accepted.
    const Case cases[] = {
        {"an e-mail of spaces", {{"email", "   "}, {"password", "pw"}}, TestResponse::json("{}"), "invalid",
         "Enter your email and password", false},
        {"an empty password", {{"email", "a@b"}, {"password", ""}}, TestResponse::json("{}"), "invalid",
         "Enter your email and password", false},
        {"no refresh token", {{"email", "a@b"}, {"password", "pw"}},
         TestResponse::json(login_answer(R"("access_token":"acc")")), "internal",
         "the server returned no session tokens", true},
        {"two-factor asked for", {{"email", "a@b"}, {"password", "pw"}},
         TestResponse::json(R"({"code":"two_factor_required"})", 401), "two_factor_required",
         "Enter the code from your authenticator app", true},
        {"an empty answer", {{"email", "a@b"}, {"password", "pw"}}, TestResponse::text("", 204), "internal", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("POST", "/v1/auth/login", c.answer);
        json error = refused("auth_login", c.args);
        EXPECT_EQ(error["kind"], c.kind);
        // An empty message in the table means that the text is not compared, only the kind.
        if (!c.message.empty()) {
            EXPECT_EQ(error["message"], c.message);
        }
        EXPECT_EQ(server->requests().size(), c.sent ? 1u : 0u);
        EXPECT_FALSE(stored_entry());
        EXPECT_FALSE(st->api->session);
        EXPECT_FALSE(presence_running(st->presence));
    }
}

TEST_F(AccountCommands, ALoginAnswerThatDoesNotReadNeverQuotesItsTokens) {
    // The user here is a string where an object belongs, so reading the answer fails. The user,
    // the access token and the password all contain the word "secret", so one search over the
    // whole error object shows whether any of them leaked into it.
    server->route("POST", "/v1/auth/login",
                  TestResponse::json(R"({"user":"secret-user","access_token":"secret-access"})"));
    json error = refused("auth_login", {{"email", "a@b"}, {"password", "secret-password"}});
    EXPECT_EQ(error["kind"], "internal");
    const std::string text = error.dump();
    EXPECT_TRUE(text.find("malformed data: ") != std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;

    // A wrong type is described by the value only when it is harmless to show: the number 7
    // appears in the message, next to the type that was expected.
    server->route("POST", "/v1/auth/login", TestResponse::json(login_answer(R"("access_token":7,"refresh_token":"x")")));
    error = refused("auth_login", {{"email", "a@b"}, {"password", "pw"}});
    EXPECT_EQ(error["message"], "malformed data: invalid type: integer `7`, expected a string");
}

TEST_F(AccountCommands, ALoginWithoutExpiryStoresZero) {
    // An expires_in of 0 is stored as expires_at 0 and not as the current time plus nothing, so
    // the entry does not carry a moment that has already passed. The comparison is on the exact
    // text, which also fixes the order of the keys in the store.
    server->route("POST", "/v1/auth/login",
                  TestResponse::json(login_answer(R"("access_token":"acc","refresh_token":"ref","expires_in":0)")));
    ok("auth_login", {{"email", "a@b"}, {"password", "pw"}});
    EXPECT_EQ(stored_entry(), R"({"access_token":"acc","refresh_token":"ref","expires_at":0})");
}

TEST_F(AccountCommands, SignOut) {
    server->route("POST", "/v1/auth/logout", TestResponse::text("", 204));
    sign_in();
    // Started by hand, since sign_in() only sets up the session; otherwise the check that presence
    // has stopped would prove nothing.
    start_presence(*st);
    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    const RecordedRequest logout = only_request();
    EXPECT_EQ(logout.method + " " + logout.target, "POST /v1/auth/logout");
    EXPECT_EQ(logout.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(logout.body, "");
    EXPECT_FALSE(stored_entry());
    EXPECT_FALSE(st->api->session);
    EXPECT_FALSE(presence_running(st->presence));

    // Without a session in memory nothing is sent, and a stale entry still goes.
    server->clear_requests();
    // The text is not a readable session, so the removal must not depend on parsing the entry
    // first.
    ASSERT_TRUE(keychain_write(&credentials, kSessionEntry, "left over"));
    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(stored_entry());
    // A sign-out the user asked for tells the shell nothing, unlike a restore whose refresh is
    // refused, which sends one event.
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(AccountCommands, SignOutWithTheServiceOutOfReachStillSignsOut) {
    // The request to end the session on the service cannot arrive, and the command still succeeds:
    // the local entry and session go whatever becomes of that request.
    use_service("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1");
    sign_in();
    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    EXPECT_FALSE(stored_entry());
    EXPECT_FALSE(st->api->session);
}

TEST_F(AccountCommands, ACredentialStoreThatFailsLeavesTheSessionInMemoryAsItWas) {
    server->route("POST", "/v1/auth/login",
                  TestResponse::json(login_answer(R"("access_token":"acc","refresh_token":"ref")")));
    server->route("POST", "/v1/auth/logout", TestResponse::text("", 204));
    sign_in();
    // Set only after sign_in(), which has to store its entry first. From here on reads, writes and
    // removals of the entry fail until the store is made available again.
    credentials.set_unavailable(true);

    EXPECT_EQ(refused("auth_restore")["kind"], "keychain");
    // The service accepts this sign-in, but the new tokens cannot be stored. The command then
    // fails as a whole and the old access-1 stays in memory, so memory and store do not end up
    // holding different sessions.
    EXPECT_EQ(refused("auth_login", {{"email", "a@b"}, {"password", "pw"}})["kind"], "keychain");
    EXPECT_EQ(st->api->session->access_token, "access-1");
    EXPECT_FALSE(presence_running(st->presence));

    start_presence(*st);
    EXPECT_EQ(refused("auth_logout")["kind"], "keychain");
    EXPECT_EQ(st->api->session->access_token, "access-1");
    EXPECT_FALSE(presence_running(st->presence)) << "presence stops before the session is dropped";

    credentials.set_unavailable(false);
    // The failed attempt left the session in place, so the same command can simply be repeated and
    // now finishes the job.
    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    EXPECT_FALSE(stored_entry());
    EXPECT_FALSE(st->api->session);
}

// ---- the other commands: their requests and answers -------------------------------------------

TEST_F(AccountCommands, RequestsAndAnswers) {
    // One row is one command with the single request it must send and the answer the page must
    // get. An expected null means that the command succeeds with no value, whatever the service
    // put into its answer.
    struct Case {
        const char* cmd;
        json args;
        std::string request;  // method and target
        // Compared byte for byte, with JSON keys in alphabetical order. For the avatar it is the
        // decoded picture, not JSON: " iVBORw== " is trimmed and goes out as the four bytes 89 50
        // 4E 47.
        std::string body;
        bool bearer;
        TestResponse answer;
        json expected;
    };
    // The extra member must not reach the page: the registration passes on the status alone, and
    // the commands without a result drop the whole answer.
    const std::string accepted = R"({"status":"queued","extra":1})";
    // Some fields are accepted under two names: ua_coarse fills user_agent, effective_at fills
    // published_at, content_md fills body_markdown, and purge_after fills scheduled_for. A code
    // loses its spaces but keeps a tab inside. An unknown registration field is dropped and the
    // country goes out in capitals. The consents count as outdated although the one recorded
    // choice was made under the current version 3; the other two purposes have no record.
    const Case cases[] = {
        {"auth_register",
         {{"request",
           {{"email", " ann@example.test "}, {"password", "0123456789"}, {"display_name", " Ann "},
            {"birth_year", 2000}, {"country", " de "}, {"accept_terms", true}, {"ignored", 1}}}},
         "POST /v1/auth/register",
         R"({"accept_terms":true,"birth_year":2000,"country":"DE","display_name":"Ann","email":"ann@example.test","password":"0123456789"})",
         false, TestResponse::json(accepted), {{"status", "queued"}}},
        {"auth_verify_email", {{"token", " abc "}}, "POST /v1/auth/verify-email", R"({"token":"abc"})", false,
         TestResponse::json(accepted), nullptr},
        {"auth_verify_email", {{"token", ""}}, "POST /v1/auth/verify-email", R"({"token":""})", false,
         TestResponse::json(accepted), nullptr},
        {"auth_resend_verification", {{"email", " a@b "}}, "POST /v1/auth/verify-email/resend", R"({"email":"a@b"})",
         false, TestResponse::json(accepted), nullptr},
        {"auth_password_forgot", {{"email", "no-at-sign"}}, "POST /v1/auth/password/forgot",
         R"({"email":"no-at-sign"})", false, TestResponse::json(accepted), nullptr},
        {"auth_password_reset", {{"token", " t1 "}, {"password", " 0123456789 "}}, "POST /v1/auth/password/reset",
         R"({"new_password":" 0123456789 ","token":"t1"})", false, TestResponse::json(accepted), nullptr},
        {"auth_2fa_verify", {{"code", " 123 456 "}}, "POST /v1/auth/2fa/verify", R"({"code":"123456"})", true,
         TestResponse::json(R"({"recovery_codes":["b","a"]})"), {{"recovery_codes", {"b", "a"}}}},
        {"auth_2fa_verify", {{"code", "123\t456"}}, "POST /v1/auth/2fa/verify", R"({"code":"123\t456"})", true,
         TestResponse::json(R"({"recovery_codes":[]})"), {{"recovery_codes", json::array()}}},
        {"auth_2fa_disable", {{"password", " "}, {"code", ""}}, "POST /v1/auth/2fa/disable",
         R"({"code":"","password":" "})", true, TestResponse::text("", 204), nullptr},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions", "", true,
         TestResponse::json(R"([{"id":"s1","ua_coarse":"Firefox","current":true,"x":1},{"id":"s2","kind":"web",)"
                            R"("created_at":"c","last_used_at":null,"expires_at":"e","user_agent":"L"}])"),
         json::array({{{"id", "s1"}, {"kind", ""}, {"created_at", nullptr}, {"last_used_at", nullptr},
                       {"expires_at", nullptr}, {"user_agent", "Firefox"}, {"current", true}},
                      {{"id", "s2"}, {"kind", "web"}, {"created_at", "c"}, {"last_used_at", nullptr},
                       {"expires_at", "e"}, {"user_agent", "L"}, {"current", false}}})},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions", "", true, TestResponse::json("[]"),
         json::array()},
        {"auth_session_revoke", {{"id", "a b?c"}}, "DELETE /v1/auth/sessions/a%20b%3Fc", "", true,
         TestResponse::text("", 204), nullptr},
        {"me_get", json::object(), "GET /v1/me", "", true, TestResponse::json(std::string(kMe)), kMePage},
        {"me_update", {{"display_name", " Ann_2 "}}, "PATCH /v1/me", R"({"display_name":"Ann_2"})", true,
         TestResponse::json(std::string(kMe)), kMePage},
        {"avatar_upload", {{"data_base64", " iVBORw== "}}, "PUT /v1/me/avatar", "\x89PNG", true,
         TestResponse::json(std::string(kMe)), kMePage},
        {"avatar_remove", json::object(), "DELETE /v1/me/avatar", "", true, TestResponse::json(std::string(kMe)),
         kMePage},
        {"consents_get", json::object(), "GET /v1/me/consents", "", true,
         TestResponse::json(R"({"current_policy_version":"3","personalised_ads_allowed":true,"consents":[)"
                            R"({"purpose":"analytics","granted":true,"policy_version":"3","at":"2026-01-05T10:00:00Z"}]})"),
         {{"policy_version", "3"}, {"ads_personalisation", false}, {"analytics", true}, {"marketing_emails", false},
          {"updated_at", "2026-01-05T10:00:00Z"}, {"personalised_ads_allowed", true}, {"outdated", true}}},
        {"legal_get", {{"kind", "cookies"}}, "GET /v1/legal/cookies/current", "", false,
         TestResponse::json(R"({"kind":"cookies","version":"1","effective_at":"t","content_md":null})"),
         {{"kind", "cookies"}, {"version", "1"}, {"published_at", "t"}, {"url", nullptr}, {"body_markdown", ""}}},
        {"account_delete", {{"password", " pw "}, {"two_factor_code", " 12 34 56 "}}, "DELETE /v1/me",
         R"({"password":" pw ","two_factor_code":"123456"})", true, TestResponse::json(R"({"purge_after":"t"})", 202),
         {{"scheduled_for", "t"}}},
        {"account_delete", {{"password", "pw"}, {"two_factor_code", "  "}}, "DELETE /v1/me", R"({"password":"pw"})",
         true, TestResponse::json(R"({"scheduled_for":"t"})"), {{"scheduled_for", "t"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
        // Needed before every row, since account_delete ends the session. It also gives the rows
        // without a bearer their meaning: a token is at hand and is still not sent.
        sign_in();
        server->clear_requests();
        // The text after the first space is the target as it travels, already percent-encoded, so
        // the route for the id "a b?c" is registered as a%20b%3Fc.
        const std::string path = c.request.substr(c.request.find(' ') + 1);
        const std::string method = c.request.substr(0, c.request.find(' '));
        server->route(method, path, c.answer);
        EXPECT_EQ(ok(c.cmd, c.args), c.expected);
        const RecordedRequest request = only_request();
        EXPECT_EQ(request.method + " " + request.target, c.request);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("Authorization"), c.bearer ? "Bearer access-1" : "");
    }
}

TEST_F(AccountCommands, LocalChecksSendNothing) {
    struct Case {
        const char* cmd;
        json args;
        std::string message;
    };
    // Starts from a request that passes every check and overwrites only the given members, so a
    // refusal can come only from those. Passing just a nine-character password, for example,
    // leaves the e-mail and all the rest valid.
    auto registration = [](json changes) {
        json request = {{"email", "a@b"}, {"password", "0123456789"}, {"display_name", "Ann"},
                        {"birth_year", 2000}, {"country", "DE"}, {"accept_terms", true}};
        request.update(changes);
        return json{{"request", request}};
    };
    // The first row breaks two rules and shows that the e-mail is checked before the password.
    // Five "ä" are ten bytes in UTF-8 and still too short, so the password length is counted in
    // characters. " Jö_rg " has a permitted length and fails for the "ö" alone. The kind of a
    // legal document is matched with its case, and a picture has to come as bare base64 without
    // the data: prefix.
    const Case cases[] = {
        {"auth_register", registration({{"email", "ab"}, {"password", "short"}}), "Enter a valid email address"},
        {"auth_register", registration({{"password", "012345678"}}), "Use at least 10 characters for your password"},
        {"auth_resend_verification", {{"email", " ab "}}, "Enter a valid email address"},
        {"auth_password_reset", {{"token", "t"}, {"password", "\u00e4\u00e4\u00e4\u00e4\u00e4"}},
         "Use at least 10 characters for your password"},
        {"auth_2fa_enable", {{"password", ""}}, "Enter your password to confirm"},
        {"auth_2fa_disable", {{"password", ""}, {"code", "123456"}}, "Enter your password to confirm"},
        {"me_update", {{"display_name", " Jö_rg "}}, "Display names are 3-16 letters, digits or underscores"},
        {"avatar_upload", {{"data_base64", "data:image/png;base64,iVBORw=="}}, "That file could not be read"},
        {"legal_get", {{"kind", "Terms"}}, "unknown legal document"},
        {"account_delete", {{"password", ""}, {"two_factor_code", "123456"}}, "Enter your password to confirm"},
        {"sync_put", {{"key", "k"}, {"data", std::string(1024 * 1024 + 1, 'x')}, {"base_revision", 0}},
         "sync blob exceeds 1 MiB"},
    };
    // With a session at hand, the empty request list at the end comes from the local checks and
    // not from having no one signed in.
    sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        json error = refused(c.cmd, c.args);
        // The whole object is compared, so an error raised locally carries no status or code of a
        // service answer.
        EXPECT_EQ(error, json({{"kind", "invalid"}, {"message", c.message}}));
    }
    EXPECT_TRUE(server->requests().empty());
}

// An id is one segment of the service path: "." or ".." would be removed on the way, so the
// session's request would reach another endpoint ("..": the account itself), and an empty one
// would name the collection. Such ids are refused by every command that puts one into a path;
// every other id goes out percent-encoded, a separator included, as that one segment.
TEST_F(AccountCommands, IdsGoOutAsOnePathSegment) {
    struct Command {
        const char* cmd;
        const char* id_arg;
        json other_args;
        const char* request;  // with {} for the encoded id
    };
    // friend_block is called with block set to false because that form sends a DELETE with the id
    // in its path. A new command that puts an id into a path belongs in this list.
    const Command commands[] = {
        {"friend_answer", "id", {{"accept", true}}, "POST /v1/me/friends/requests/{}/accept"},
        {"friend_cancel", "id", json::object(), "DELETE /v1/me/friends/requests/{}"},
        {"friend_remove", "user_id", json::object(), "DELETE /v1/me/friends/{}"},
        {"friend_block", "user_id", {{"block", false}}, "DELETE /v1/me/blocks/{}"},
        {"auth_session_revoke", "id", json::object(), "DELETE /v1/auth/sessions/{}"},
        {"sync_get", "key", json::object(), "GET /v1/me/sync/{}"},
        {"sync_put", "key", {{"data", "{\"display_name\":\"x\"}"}, {"base_revision", 0}}, "PUT /v1/me/sync/{}"},
        {"mc_unlink", "uuid", json::object(), "DELETE /v1/me/minecraft/{}"},
        {"mod_detail", "slug", json::object(), "GET /v1/mods/{}"},
        {"mod_versions", "slug", json::object(), "GET /v1/mods/{}/versions"},
    };
    sign_in();
    // Answers every path, so no route has to be registered for each mix of command and id, and a
    // request to a wrong path is recorded like any other.
    server->set_fallback([](const RecordedRequest&) { return TestResponse::text("", 204); });
    for (const auto& c : commands) {
        for (const std::string id : {"..", ".", ""}) {
            SCOPED_TRACE(std::string(c.cmd) + " " + id);
            json args = c.other_args;
            args[c.id_arg] = id;
            EXPECT_EQ(refused(c.cmd, args), json({{"kind", "invalid"}, {"message", "Not a valid id: \"" + id + "\""}}));
        }
    }
    // Compared with an empty list rather than checked for emptiness, so a failure prints the
    // requests that slipped through.
    EXPECT_EQ(targets(), std::vector<std::string>{});

    // "../me" is allowed, unlike "..": its slash becomes %2F and the whole stays one segment. An
    // id that already looks encoded is encoded again, "%2F" to "%252F", so the service decodes it
    // to exactly the text that was given.
    const std::pair<std::string, std::string> ids[] = {
        {"a/b c", "a%2Fb%20c"}, {"a/b", "a%2Fb"}, {"../me", "..%2Fme"}, {"a\\b", "a%5Cb"}, {"%2F", "%252F"},
    };
    for (const auto& c : commands) {
        for (const auto& [id, encoded] : ids) {
            SCOPED_TRACE(std::string(c.cmd) + " " + id);
            json args = c.other_args;
            args[c.id_arg] = id;
            server->clear_requests();
            call(c.cmd, args);  // a 204 does not satisfy every command; only the path counts here
            auto sent = targets();
            // Stops the test here when nothing was sent, since front() on an empty list is
            // undefined.
            ASSERT_FALSE(sent.empty());
            std::string expected = c.request;
            expected.replace(expected.find("{}"), 2, encoded);
            // Cuts off a query, if the command adds one, so that only the path is compared.
            // Without a "?" find() returns npos and substr() keeps the whole target.
            EXPECT_EQ(sent.front().substr(0, sent.front().find('?')), expected);
        }
    }
}

TEST_F(AccountCommands, MalformedAnswers) {
    struct Case {
        const char* cmd;
        json args;
        std::string request;
        TestResponse answer;
    };
    // One bad element refuses the whole list of sessions. Two names of the same field in one
    // object, such as user_agent with ua_coarse or published_at with effective_at, are refused and
    // neither is preferred. A kind of null is refused, while a kind that is absent reads as empty.
    // The last revision, 9223372036854775808, is one more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {"auth_register", {{"request", {{"email", "a@b"}, {"password", "0123456789"}, {"display_name", "A"},
                                        {"birth_year", 2000}, {"country", "DE"}, {"accept_terms", true}}}},
         "POST /v1/auth/register", TestResponse::text("", 204)},
        {"auth_verify_email", {{"token", "t"}}, "POST /v1/auth/verify-email", TestResponse::json(R"({"ok":1})")},
        {"auth_2fa_enable", {{"password", "pw"}}, "POST /v1/auth/2fa/enable", TestResponse::json(R"({"secret":"S"})")},
        {"auth_2fa_verify", {{"code", "1"}}, "POST /v1/auth/2fa/verify", TestResponse::json("{}")},
        {"auth_2fa_disable", {{"password", "pw"}, {"code", "1"}}, "POST /v1/auth/2fa/disable",
         TestResponse::text("not json")},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions", TestResponse::json(R"([{"id":"s1"},{"kind":"web"}])")},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions",
         TestResponse::json(R"([{"id":"s1","user_agent":"a","ua_coarse":"b"}])")},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions", TestResponse::json(R"([{"id":"s1","kind":null}])")},
        {"auth_sessions", json::object(), "GET /v1/auth/sessions", TestResponse::text("", 204)},
        {"me_get", json::object(), "GET /v1/me", TestResponse::text("", 204)},
        {"consents_get", json::object(), "GET /v1/me/consents", TestResponse::json(R"({"consents":[{"granted":true}]})")},
        {"legal_get", {{"kind", "terms"}}, "GET /v1/legal/terms/current",
         TestResponse::json(R"({"kind":"terms","version":"1","published_at":"a","effective_at":"b"})")},
        {"legal_get", {{"kind", "privacy"}}, "GET /v1/legal/privacy/current", TestResponse::json(R"({"kind":"privacy"})")},
        {"account_delete", {{"password", "pw"}}, "DELETE /v1/me", TestResponse::text("", 204)},
        {"data_export", json::object(), "GET /v1/me/export", TestResponse::text("{not json")},
        {"sync_put", {{"key", "k"}, {"data", "d"}, {"base_revision", 1}}, "PUT /v1/me/sync/k",
         TestResponse::json(R"({"rev":-1})")},
        {"sync_put", {{"key", "k"}, {"data", "d"}, {"base_revision", 1}}, "PUT /v1/me/sync/k",
         TestResponse::json(R"({"rev":9223372036854775808})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.answer.body);
        // Session and presence are set up afresh for each row, so the two checks at the end of the
        // loop speak about this row alone.
        sign_in();
        start_presence(*st);
        const std::string path = c.request.substr(c.request.find(' ') + 1);
        server->route(c.request.substr(0, c.request.find(' ')), path, c.answer);
        json error = refused(c.cmd, c.args);
        EXPECT_EQ(error["kind"], "internal");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("malformed data: ")) << error.dump();
        // A deletion whose answer does not read keeps this installation signed in.
        EXPECT_TRUE(stored_entry());
        EXPECT_TRUE(presence_running(st->presence));
    }
}

TEST_F(AccountCommands, TwoFactorSetUpGetsThePictureDrawnHere) {
    sign_in();
    // Short enough for a QR code, so the picture in the answer is made from this text, and the
    // address the service sent in qr_svg is replaced by a data: URL.
    const std::string url = "otpauth://totp/Vorn:ann?secret=JBFHX9CSUMMI2IFV&issuer=Vorn";
    server->route("POST", "/v1/auth/2fa/enable",
                  TestResponse::json(json{{"secret", "JBFHX9CSUMMI2IFV"}, {"otpauth_url", url},
                                          {"qr_svg", "https://pictures.test/qr.svg"}}.dump()));
    // A password of one space is sent as it is; only an empty one is refused locally.
    json setup = ok("auth_2fa_enable", {{"password", " "}});
    EXPECT_EQ(only_request().body, R"({"password":" "})");
    EXPECT_EQ(setup["secret"], "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(setup["otpauth_url"], url);
    EXPECT_TRUE(setup["qr_svg"].get<std::string>().starts_with("data:image/svg+xml;base64,PD94bWwg"));

    // Too long for any QR code: what the service sent stays, null included.
    for (const json& sent : {json("https://pictures.test/qr.svg"), json(nullptr)}) {
        // The largest QR code holds 2,953 bytes in byte mode, so 5,000 lower-case letters cannot
        // fit. The set-up still succeeds, since the secret can be typed in by hand.
        server->route("POST", "/v1/auth/2fa/enable",
                      TestResponse::json(json{{"secret", "S"}, {"otpauth_url", std::string(5000, 'x')},
                                              {"qr_svg", sent}}.dump()));
        EXPECT_EQ(ok("auth_2fa_enable", {{"password", "pw"}})["qr_svg"], sent);
    }
}

TEST_F(AccountCommands, ConsentChoicesAreSentAndThePromptCountsAsAnswered) {
    sign_in();
    server->route("PUT", "/v1/me/consents", TestResponse::json(R"({"current_policy_version":null})"));
    json answer = ok("consents_set", {{"update",
                                       {{"ads_personalisation", true}, {"analytics", false}, {"marketing_emails", true},
                                        {"policy_version", "3"}}}});
    // The page's marketing_emails goes out under the service's name marketing_email, and the
    // policy version the page gave is not sent.
    EXPECT_EQ(only_request().body, R"({"ads_personalisation":true,"analytics":false,"marketing_email":true})");
    // The service named no current version, so there is nothing the choices could be behind.
    EXPECT_EQ(answer["outdated"], false);
    EXPECT_TRUE(st->settings->snapshot().consent_prompt_answered);
    // Checked in the file as well as in memory, since the answer has to outlast a restart for the
    // prompt not to come back.
    EXPECT_TRUE(json::parse(testing::read_file(settings_file))["consent_prompt_answered"].get<bool>());

    // Without its policy version the update is taken; without a flag it is refused before sending.
    server->clear_requests();
    ok("consents_set", {{"update", {{"ads_personalisation", false}, {"analytics", false}, {"marketing_emails", false}}}});
    EXPECT_EQ(server->requests().size(), 1u);
    server->clear_requests();
    // Uses call() because the refusal comes from reading the arguments: its value is a plain
    // string and not an object with a kind.
    Reply refusal = call("consents_set", {{"update", {{"ads_personalisation", false}, {"analytics", false}}}});
    EXPECT_FALSE(refusal.ok);
    EXPECT_TRUE(refusal.value.is_string());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AccountCommands, ConsentsThatCannotBeSavedLeaveThePromptUnanswered) {
    // The settings file's folder is a file: every save fails.
    testing::write_file(dir / "blocked", "");
    // The path is read when the settings store is built, so it is changed first and use_service()
    // is then run again to build a store on it.
    settings_file = dir / "blocked" / "settings.json";
    use_service(server->base_url() + "/v1");
    sign_in();
    // The service takes the choices, so the only thing that fails is the local save that follows.
    server->route("PUT", "/v1/me/consents", TestResponse::json("{}"));
    json error = refused("consents_set",
                         {{"update", {{"ads_personalisation", false}, {"analytics", true}, {"marketing_emails", false}}}});
    EXPECT_EQ(error["kind"], "io");
    // A save that fails must not leave the flag set in memory either, or the prompt would stay
    // away until the next start and then return.
    EXPECT_FALSE(st->settings->snapshot().consent_prompt_answered);
}

TEST_F(AccountCommands, SyncBlobs) {
    sign_in();
    // The revision is taken from the ETag without its weak mark and quotes, W/"17" becoming 17.
    // The answer names the key as the caller gave it, a?b, although the path carries it encoded.
    server->route("GET", "/v1/me/sync/a%3Fb",
                  answer_with({{"ETag", "W/\"17\""}, {"Content-Type", "application/octet-stream"}}, "h\xC3\xA9"));
    EXPECT_EQ(ok("sync_get", {{"key", "a?b"}}),
              json({{"key", "a?b"}, {"revision", 17}, {"data", "h\u00e9"}, {"updated_at", nullptr}}));

    // When both headers are there the service's own one wins, so the revision is 42 and not 7. Its
    // name is written in another case further down and is found all the same.
    server->route("GET", "/v1/me/sync/k", answer_with({{"Vorn-Revision", "42"}, {"etag", "\"7\""}}, ""));
    EXPECT_EQ(ok("sync_get", {{"key", "k"}})["revision"], 42);
    EXPECT_EQ(ok("sync_get", {{"key", "k"}})["data"], "");

    // A revision header that is there but does not read, in letters or in bytes that are not text.
    for (const std::string& unreadable : {std::string("x1"), std::string("1\xE9")}) {
        // The etag here would read as 7. It must not be used as a fallback: a revision taken from
        // the wrong header would later be sent as the base of a write.
        server->route("GET", "/v1/me/sync/bad", answer_with({{"vorn-revision", unreadable}, {"etag", "\"7\""}}, ""));
        EXPECT_EQ(refused("sync_get", {{"key", "bad"}}),
                  json({{"kind", "internal"}, {"message", "sync answer without a revision"}}))
            << unreadable;
    }
    // The bytes FF and FE cannot occur in UTF-8, and the data has to go to the page inside JSON,
    // which is UTF-8 text.
    server->route("GET", "/v1/me/sync/bin", answer_with({{"vorn-revision", "1"}}, "\xFF\xFE"));
    EXPECT_EQ(refused("sync_get", {{"key", "bin"}}),
              json({{"kind", "internal"}, {"message", "sync blob is not UTF-8 text"}}));
    // A key that was never written is an ordinary result when reading, so it becomes null. The
    // same 404 on a write, at the end of this test, is an error.
    server->route("GET", "/v1/me/sync/none", TestResponse::json(R"({"code":"not_found"})", 404));
    EXPECT_EQ(ok("sync_get", {{"key", "none"}}), json(nullptr));

    server->clear_requests();
    server->route("PUT", "/v1/me/sync/k", TestResponse::json(R"({"rev":1})"));
    // Exactly 1 MiB, 1,048,576 bytes, is still accepted; the test of the local checks refuses one
    // byte more.
    const std::string full(1024 * 1024, 'x');
    json put = ok("sync_put", {{"key", "k"}, {"data", full}, {"base_revision", 0}});
    EXPECT_EQ(put["revision"], 1);
    // The service returns just the new revision. The data in the answer is what the caller passed
    // in, and updated_at, which the service did not send either, is filled in on this side.
    EXPECT_EQ(put["data"], full);
    EXPECT_TRUE(put["updated_at"].get<std::string>().ends_with("Z"));
    const RecordedRequest request = only_request();
    // The base revision travels as a quoted entity tag, the form If-Match requires. Zero is sent
    // like any other number.
    EXPECT_EQ(request.header("if-match"), "\"0\"");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.body, full);

    // Counted in bytes: 524,289 two-byte characters are one byte too many.
    std::string wide;
    // Counted in characters this text would be only about half the limit and would pass, so it
    // tells the two ways of counting apart.
    for (int i = 0; i < 524'289; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(refused("sync_put", {{"key", "k"}, {"data", wide}, {"base_revision", 0}})["message"],
              "sync blob exceeds 1 MiB");
    // A revision must be a whole number of zero or more. These values already fail while the
    // arguments are read, hence the plain string in place of an error object.
    for (const json& base : {json(nullptr), json(-1), json(1.5)}) {
        EXPECT_TRUE(call("sync_put", {{"key", "k"}, {"data", "d"}, {"base_revision", base}}).value.is_string());
    }
    // Status and code reach the page unchanged, so it can tell a conflict with a newer revision
    // from other failures.
    server->route("PUT", "/v1/me/sync/k", TestResponse::json(R"({"code":"revision_conflict","current_rev":4})", 409));
    json conflict = refused("sync_put", {{"key", "k"}, {"data", "d"}, {"base_revision", 3}});
    EXPECT_EQ(conflict["status"], 409);
    EXPECT_EQ(conflict["code"], "revision_conflict");
    server->route("PUT", "/v1/me/sync/k", TestResponse::json(R"({"code":"not_found"})", 404));
    EXPECT_EQ(refused("sync_put", {{"key", "k"}, {"data", "d"}, {"base_revision", 3}})["status"], 404);
}

TEST_F(AccountCommands, AccountDeletionSignsThisInstallationOut) {
    sign_in();
    start_presence(*st);
    server->route("DELETE", "/v1/me", TestResponse::json(R"({"scheduled_for":"2030-01-01T00:00:00Z"})"));
    EXPECT_EQ(ok("account_delete", {{"password", "pw"}}), json({{"scheduled_for", "2030-01-01T00:00:00Z"}}));
    EXPECT_FALSE(presence_running(st->presence));
    EXPECT_FALSE(st->api->session);
    // Shows that the stored entry went too: with one left, the restore would have loaded it and
    // asked the service.
    EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}));

    // A refusal changes nothing here.
    sign_in();
    start_presence(*st);
    // This 401 asks for a code and does not mean that the token is dead, so it must neither end
    // the session nor stop presence; the user can repeat the command with the code.
    server->route("DELETE", "/v1/me", TestResponse::json(R"({"code":"two_factor_required"})", 401));
    EXPECT_EQ(refused("account_delete", {{"password", "pw"}})["kind"], "two_factor_required");
    EXPECT_TRUE(stored_entry());
    EXPECT_TRUE(presence_running(st->presence));
}

TEST_F(AccountCommands, LegalDocumentsNeedNoSession) {
    // Uses the other set of field names, published_at and body_markdown, which pass through under
    // the same names.
    server->route("GET", "/v1/legal/terms/current",
                  TestResponse::json(R"({"kind":"terms","version":"2","published_at":"p","url":"u","body_markdown":"# T"})"));
    EXPECT_EQ(ok("legal_get", {{"kind", "terms"}}),
              json({{"kind", "terms"}, {"version", "2"}, {"published_at", "p"}, {"url", "u"}, {"body_markdown", "# T"}}));
    EXPECT_EQ(only_request().header("Authorization"), "");
}

}  // namespace
}  // namespace vorn
