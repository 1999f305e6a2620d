// The typed request helpers against a loopback server: what goes out, and how each answer reads.

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

// The smallest profile the tests accept: without the email it is refused, while a field such as
// presence_visible falls back to its default when left out.
constexpr std::string_view kMeBody = R"({"id":"u1","email":"a@b.c","display_name":"Ann"})";

// Runs the real API client against a loopback server, with a session already stored before each
// test body. A test registers its answers first, then sends a request through run() and looks at
// what the server recorded.
class TypedRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The base address ends in "/v1", so a request for "/me" has to be routed as "/v1/me".
        auto built = build_api_client(runtime.executor(), nullptr, server->base_url() + "/v1", false);
        ASSERT_TRUE(built);
        client = std::move(*built);
        client->credentials = &store;
        // The token "tok" is the one the authorised requests must show as "Bearer tok".
        auto stored = testing::run_task(runtime, store_session(*client, StoredSession{"tok", "ref", 0}));
        // Two layers are checked: whether the task finished at all, and whether storing succeeded.
        ASSERT_TRUE(stored && *stored);
    }

    // Folds the two layers of run_task() into one Result. A task that never finished becomes an
    // internal error, so the tests need a single check and print a readable message.
    template <typename T>
    Result<T> run(boost::asio::awaitable<Result<T>> task) {
        auto out = testing::run_task(runtime, std::move(task));
        if (!out) return fail(AppError::internal("the request never finished"));
        return std::move(*out);
    }

    // The server starts with the fixture, so SetUp() can already ask for its address. The client
    // comes last and is destroyed first, because it holds a plain pointer to the store and uses
    // the runtime's executor.
    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    testing::MemoryCredentialStore store;
    std::unique_ptr<ApiClient> client;
};

TEST_F(TypedRequestsTest, AnyValueAnswers) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::optional<std::string> value;  // compact JSON, or none when the read fails
    };
    // An empty answer counts as JSON null, whether it comes with 204 or 200. Anything after a
    // complete value makes the read fail, so a value is never taken from the front of a longer
    // text.
    const Case cases[] = {
        {"204 without a body", TestResponse::text("", 204), "null"},
        {"200 with an empty body", TestResponse::json(""), "null"},
        {"an object, its keys in ascending order", TestResponse::json(R"({"b":1,"a":[true,null]})"),
         R"({"a":[true,null],"b":1})"},
        {"a bare text", TestResponse::json(R"("done")"), R"("done")"},
        {"text after the value", TestResponse::json(R"({"a":1} trailing)"), std::nullopt},
        {"not JSON", TestResponse::text("<html>"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Registering the same route again replaces the previous case's answer. The path is
        // already percent-encoded, and the request must go out in that same form, not encoded a
        // second time.
        server->route("DELETE", "/v1/auth/sessions/s%201", c.answer);
        auto got = run(api_authed_value(*client, HttpMethod::Delete, "/auth/sessions/s%201"));
        if (!c.value) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, ErrorKind::Internal);
            EXPECT_TRUE(got.error().detail.starts_with("malformed data: ")) << got.error().detail;
            continue;
        }
        ASSERT_TRUE(got) << app_error_message(got.error());
        EXPECT_EQ(json_compact(*got).value(), *c.value);
    }
}

TEST_F(TypedRequestsTest, AuthorisedRequestsCarryTheTokenAndTheBody) {
    server->route("PATCH", "/v1/me", TestResponse::json(std::string(kMeBody)));
    auto me = run(api_authed_me(*client, HttpMethod::Patch, "/me", Json{{"display_name", "Ann"}}));
    ASSERT_TRUE(me) << app_error_message(me.error());
    EXPECT_EQ(me->display_name, "Ann");
    // The answer does not mention this field, so true is its default.
    EXPECT_TRUE(me->presence_visible);

    auto seen = server->requests().back();
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"display_name":"Ann"})");

    server->route("GET", "/v1/me/consents", TestResponse::json(R"({"consents":[{"purpose":"analytics","granted":true}]})"));
    auto consents = run(api_authed_consents(*client, HttpMethod::Get, "/me/consents"));
    ASSERT_TRUE(consents) << app_error_message(consents.error());
    ASSERT_EQ(consents->consents.size(), 1u);
    EXPECT_TRUE(consents->consents[0].granted);
    seen = server->requests().back();
    // A request without a body must not claim a content type. The count is used because header()
    // gives "" both for a missing header and for an empty one.
    EXPECT_EQ(seen.header_count("Content-Type"), 0u);
    EXPECT_TRUE(seen.body.empty());
}

TEST_F(TypedRequestsTest, TypedAnswersThatDoNotFit) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string detail;
    };
    // The typed read starts from the same null for an empty body, which then fails to fit the
    // type. A list is matched by position, so "[]" is reported as 0 of 14 elements and not as a
    // wrong type. The texts are compared whole, so changing the wording breaks this test.
    const Case cases[] = {
        {"empty body", TestResponse::json(""), "malformed data: invalid type: null, expected struct Me"},
        {"204", TestResponse::text("", 204), "malformed data: invalid type: null, expected struct Me"},
        {"email missing", TestResponse::json(R"({"id":"u1","display_name":"Ann"})"), "malformed data: missing field `email`"},
        {"a list", TestResponse::json("[]"), "malformed data: invalid length 0, expected struct Me with 14 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->route("GET", "/v1/me", c.answer);
        auto me = run(api_authed_me(*client, HttpMethod::Get, "/me"));
        ASSERT_FALSE(me);
        EXPECT_EQ(me.error().kind, ErrorKind::Internal);
        EXPECT_EQ(me.error().detail, c.detail);
    }
}

TEST_F(TypedRequestsTest, PublicRequestsGoWithoutTheSession) {
    server->route("POST", "/v1/auth/register", TestResponse::json(R"({"status":"verification_sent","id":"x"})", 201));
    auto accepted = run(api_public_accepted(*client, HttpMethod::Post, "/auth/register", Json{{"email", "a@b.c"}}));
    ASSERT_TRUE(accepted) << app_error_message(accepted.error());
    EXPECT_EQ(accepted->status, "verification_sent");
    auto seen = server->requests().back();
    // SetUp() has stored a session, so the missing header shows that the public helper leaves the
    // token out on purpose and not for lack of one.
    EXPECT_EQ(seen.header_count("Authorization"), 0u);
    EXPECT_EQ(seen.body, R"({"email":"a@b.c"})");

    server->route("POST", "/v1/auth/password/forgot", TestResponse::json("{}"));
    // "{}" is valid JSON with a success status, so the failure comes from the typed read alone.
    auto empty = run(api_public_accepted(*client, HttpMethod::Post, "/auth/password/forgot"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().detail, "malformed data: missing field `status`");

    // The service's refusal comes back as its own error, untouched.
    server->route("POST", "/v1/auth/verify-email", TestResponse::json(R"({"code":"email_taken"})", 409));
    auto refused = run(api_public_accepted(*client, HttpMethod::Post, "/auth/verify-email"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Api);
    EXPECT_EQ(refused.error().status, 409);
}

}  // namespace
}  // namespace vorn
