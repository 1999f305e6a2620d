// The service session against a loopback server: refresh ahead of expiry, one refresh for many
// refusals, sign-out on a refused refresh, and a kept session on every other failure.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "api/api_client.h"
#include "api/keychain.h"
#include "api/session.h"
#include "fsutil/time.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

constexpr int kConcurrentRequests = 10;
// The session id and CSRF value are included to show that they are dropped. The lifetime of 3600
// seconds gives an expiry one hour after the refresh.
constexpr std::string_view kFreshTokens =
    R"({"session_id":"s1","access_token":"new-access","refresh_token":"new-refresh","expires_in":3600,"csrf_token":"c"})";

// Events can arrive on a runtime thread while the test reads them, so both sides take the mutex
// and events() hands out a copy. The list only grows; a test that cares about new events compares
// counts.
class RecordingEmitter final : public EventEmitter {
public:
    void emit(std::string_view event, const OrderedJson& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// The server refuses each access token but "new-access", and the refresh route hands that one out.
// A request with an old token therefore goes through refusal, refresh and resend unless a test
// replaces a route.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto built = build_api_client(runtime.executor(), &emitter, server->base_url() + "/v1", false);
        ASSERT_TRUE(built);
        client = std::move(*built);
        client->credentials = &store;
        // The service accepts only the refreshed token.
        server->route("GET", "/v1/me", [](const testing::RecordedRequest& r) {
            return r.header("Authorization") == "Bearer new-access" ? TestResponse::json(R"({"ok":true})")
                                                                     : TestResponse::json(R"({"code":"invalid_token"})", 401);
        });
        server->route("POST", "/v1/auth/refresh", TestResponse::json(std::string(kFreshTokens)));
    }

    // Goes through the real store_session, so memory and store start out equal. Requests are
    // cleared afterwards and counts begin at 0, but events already recorded by the emitter stay.
    void sign_in(StoredSession session) {
        auto stored = testing::run_task(runtime, store_session(*client, std::move(session)));
        // The first part says that the task finished, the second that storing succeeded.
        ASSERT_TRUE(stored && *stored);
        server->clear_requests();
    }

    Result<ApiResponse> get_me() {
        ApiRequest request;
        // The path is relative to the client's base, so the server sees "/v1/me".
        request.path = "/me";
        auto out = testing::run_task(runtime, api_send_authed(*client, request));
        if (!out) return fail(AppError::internal("the request never finished"));
        return std::move(*out);
    }

    std::size_t requests_to(std::string_view method, std::string_view target) const {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += (r.method == method && r.target == target) ? 1 : 0;
        return n;
    }

    // Reads the credential store directly, past the client's session in memory, so a difference
    // between the two can show. No value means that the entry does not exist.
    std::optional<std::string> stored_text() {
        auto text = keychain_get(&store, kSessionEntry);
        EXPECT_TRUE(text);
        return text ? *text : std::nullopt;
    }

    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    RecordingEmitter emitter;
    testing::MemoryCredentialStore store;
    // Holds plain pointers to the emitter and the store. Being declared after them, it is
    // destroyed before them.
    std::unique_ptr<ApiClient> client;
};

// An expiry of 0 means "not known", so this session is not refreshed ahead of time. The first
// request goes out with the old token and only its 401 starts a refresh, which the request counts
// below rely on.
const StoredSession kOld{"old-access", "old-refresh", 0};

TEST_F(SessionTest, RefreshesAheadOfExpiry) {
    struct Case {
        const char* label;
        bool expiry_known;
        std::int64_t expires_in;  // from now
        bool refreshes;
    };
    // The margin is 30 seconds and includes its edge: with 30 left the token is refreshed, with 31
    // it is still used. The unknown expiry must not count as long past, though it is stored as 0.
    const Case cases[] = {
        {"expiry not known", false, 0, false},
        {"expired", true, -10, true},
        {"30 seconds left", true, 30, true},
        {"31 seconds left", true, 31, false},
        {"an hour left", true, 3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The boundary is a whole second: retry when the clock ticked between setting and checking.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto now = unix_now();
            StoredSession session = kOld;
            // The sum is made in signed numbers because the offset can be negative: at time 1000
            // an offset of -10 gives 990. Only the result is converted to the unsigned field.
            session.expires_at = c.expiry_known ? static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + c.expires_in) : 0;
            sign_in(session);
            auto token = testing::run_task(runtime, api_access_token(*client));
            ASSERT_TRUE(token && *token);
            // If a second passed, the 31 seconds may have become 30 and a refresh would be
            // correct, so this attempt proves nothing and is repeated with a new session.
            if (unix_now() != now) continue;
            EXPECT_EQ(**token, c.refreshes ? "new-access" : "old-access");
            EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), c.refreshes ? 1u : 0u);
            break;
        }
    }
}

TEST_F(SessionTest, ARefreshReplacesTheSessionInMemoryAndStore) {
    sign_in(kOld);
    auto answer = get_me();
    ASSERT_TRUE(answer) << app_error_message(answer.error());

    // Request 0 is the refused call, 1 the refresh and 2 the call sent again.
    auto refresh = server->requests().at(1);
    EXPECT_EQ(refresh.target, "/v1/auth/refresh");
    EXPECT_EQ(refresh.body, R"({"refresh_token":"old-refresh"})");
    // The refresh token travels in the body only; the refused access token must not be sent along
    // with it.
    EXPECT_EQ(refresh.header_count("Authorization"), 0u);
    EXPECT_EQ(server->requests().at(2).header("Authorization"), "Bearer new-access");

    ASSERT_TRUE(client->session);
    EXPECT_EQ(client->session->access_token, "new-access");
    EXPECT_EQ(client->session->refresh_token, "new-refresh");
    // The expiry was computed a little earlier than this line runs. One second of slack keeps a
    // clock tick in between from failing the test.
    EXPECT_GE(client->session->expires_at, unix_now() + 3599);
    auto text = stored_text();
    ASSERT_TRUE(text);
    // The session id and the CSRF value are never kept.
    EXPECT_EQ(*text, fmt::format(R"({{"access_token":"new-access","refresh_token":"new-refresh","expires_at":{}}})",
                                 client->session->expires_at));
    EXPECT_TRUE(emitter.events().empty());
}

TEST_F(SessionTest, ConcurrentRefusalsShareOneRefresh) {
    sign_in(kOld);
    // Slow enough that every first attempt is refused before the refresh is answered.
    TestResponse slow = TestResponse::json(std::string(kFreshTokens));
    slow.stall = std::chrono::milliseconds(300);
    server->route("POST", "/v1/auth/refresh", slow);

    std::vector<std::future<Result<ApiResponse>>> answers;
    for (int i = 0; i < kConcurrentRequests; ++i) {
        // The promise moves into the spawned task and its future stays here, so all ten requests
        // are under way before the first answer is awaited.
        std::promise<Result<ApiResponse>> done;
        answers.push_back(done.get_future());
        ApiRequest request;
        request.path = "/me";
        runtime.spawn(testing::deliver_to(api_send_authed(*client, request), std::move(done)));
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(testing::kTaskDeadline), std::future_status::ready);
        auto got = answer.get();
        EXPECT_TRUE(got) << app_error_message(got.error());
    }
    EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
    std::size_t with_old = 0;
    std::size_t with_new = 0;
    for (const auto& r : server->requests()) {
        if (r.target != "/v1/me") continue;
        (r.header("Authorization") == "Bearer new-access" ? with_new : with_old) += 1;
    }
    // Each of the ten succeeds through exactly one call with the new token. If all were refused
    // first, the server saw ten old calls, one refresh and ten new ones.
    EXPECT_EQ(with_new, static_cast<std::size_t>(kConcurrentRequests));
    // Only a lower bound is certain: a request that starts after the refresh has finished goes out
    // with the new token straight away.
    EXPECT_GE(with_old, 1u);
}

TEST_F(SessionTest, RefreshFailures) {
    struct Case {
        const char* label;
        TestResponse answer;
        bool signs_out;
        ErrorKind kind;
    };
    // The body would be a good answer, but the connection closes before a byte of it is sent. The
    // service may be unreachable for a moment, so the session must survive.
    TestResponse dropped = TestResponse::json(std::string(kFreshTokens));
    dropped.cut_after_bytes = 0;
    // Only 400, 401 and 403 end the session. Other statuses, 402 and 429 included, and answers
    // without usable tokens leave it for a later try. Tokens count only at the top level, so the
    // nested ones are treated like none.
    const Case cases[] = {
        {"400", TestResponse::json(R"({"code":"invalid_request"})", 400), true, ErrorKind::Unauthorized},
        {"401", TestResponse::json(R"({"code":"invalid_token"})", 401), true, ErrorKind::Unauthorized},
        {"403", TestResponse::json(R"({"code":"forbidden"})", 403), true, ErrorKind::Unauthorized},
        {"402", TestResponse::json(R"({"code":"payment_required"})", 402), false, ErrorKind::Api},
        {"429", TestResponse::json(R"({"code":"rate_limited"})", 429), false, ErrorKind::RateLimited},
        {"500", TestResponse::json("{}", 500), false, ErrorKind::Api},
        {"connection dropped", dropped, false, ErrorKind::Network},
        {"empty answer", TestResponse::json(""), false, ErrorKind::Internal},
        {"204", TestResponse::text("", 204), false, ErrorKind::Internal},
        {"not a token answer", TestResponse::json(R"({"expires_in":3.5})"), false, ErrorKind::Internal},
        {"no tokens", TestResponse::json(R"({"expires_in":60})"), false, ErrorKind::Internal},
        {"tokens nested", TestResponse::json(R"({"session":{"access_token":"a","refresh_token":"r"}})"), false,
         ErrorKind::Internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Signs in for each case anew, since a case that signs out leaves no session for the next.
        sign_in(kOld);
        // The emitter keeps the events of earlier cases, so a sign-out is recognized by the count
        // growing by exactly one.
        const auto events_before = emitter.events().size();
        server->route("POST", "/v1/auth/refresh", c.answer);

        auto answer = get_me();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, c.kind) << app_error_message(answer.error());
        EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
        // After a failed refresh the original request is not sent again; the one call is the
        // refused first attempt.
        EXPECT_EQ(requests_to("GET", "/v1/me"), 1u);
        auto events = emitter.events();
        if (c.signs_out) {
            EXPECT_FALSE(client->session);
            EXPECT_EQ(stored_text(), std::nullopt);
            ASSERT_EQ(events.size(), events_before + 1);
            EXPECT_EQ(events.back().first, "auth://signed-out");
            EXPECT_TRUE(events.back().second.is_null());
        } else {
            EXPECT_EQ(client->session, kOld);
            EXPECT_TRUE(stored_text().has_value());
            EXPECT_EQ(events.size(), events_before);
        }
    }
}

TEST_F(SessionTest, MalformedRefreshAnswersNameTheFault) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string message;
    };
    // An empty body is treated as null, and the fraction 3.5 is refused, not rounded to 3. The
    // last answer is well formed, so it gets a message of its own.
    const Case cases[] = {
        {"empty answer", TestResponse::json(""), "malformed data: invalid type: null, expected struct TokenResp"},
        {"a fraction for expires_in", TestResponse::json(R"({"expires_in":3.5})"),
         "malformed data: invalid type: floating point `3.5`, expected i64"},
        {"no tokens", TestResponse::json(R"({"expires_in":60})"), "the server returned no session tokens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sign_in(kOld);
        server->route("POST", "/v1/auth/refresh", c.answer);
        auto answer = get_me();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().detail, c.message);
    }
}

TEST_F(SessionTest, ARefusedResendIsFinal) {
    sign_in(kOld);
    server->route("GET", "/v1/me", TestResponse::json(R"({"code":"invalid_token"})", 401));
    auto answer = get_me();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
    // One call with the old token and one with the new, then it stops. Refreshing again after the
    // second refusal could go on without end against a service that refuses everything.
    ASSERT_EQ(requests_to("GET", "/v1/me"), 2u);
    EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer new-access");
    // The refresh itself went through, so the new session stays.
    EXPECT_EQ(client->session->access_token, "new-access");
    EXPECT_TRUE(emitter.events().empty());
}

TEST_F(SessionTest, WithoutASessionNothingIsSent) {
    auto answer = get_me();
    ASSERT_FALSE(answer);
    // The error is made by the client itself, as the empty request list shows.
    EXPECT_EQ(answer.error().kind, ErrorKind::Unauthorized);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SessionTest, AFailingStoreKeepsTheRefreshedSessionInMemory) {
    sign_in(kOld);
    // Set after signing in, whose own write has to succeed. From here on writes fail but reads
    // still work, so the stored text can be checked below.
    store.fail_after_writes(0);
    auto answer = get_me();
    ASSERT_TRUE(answer) << app_error_message(answer.error());
    ASSERT_TRUE(client->session);
    EXPECT_EQ(client->session->access_token, "new-access");
    // The store still has the session it had; nothing half-written.
    auto text = stored_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"access_token":"old-access","refresh_token":"old-refresh","expires_at":0})");
}

TEST_F(SessionTest, ARefusedRefreshSignsOutEvenWhenTheStoreFails) {
    sign_in(kOld);
    server->route("POST", "/v1/auth/refresh", TestResponse::json(R"({"code":"invalid_token"})", 401));
    store.set_unavailable(true);
    auto answer = get_me();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Unauthorized);
    // The service has rejected the session, so it is dropped from memory and the sign-out is
    // announced even though the stored copy could not be removed.
    EXPECT_FALSE(client->session);
    ASSERT_EQ(emitter.events().size(), 1u);
    EXPECT_EQ(emitter.events().front().first, "auth://signed-out");
}

TEST_F(SessionTest, AFailingStoreLeavesMemoryAsItWas) {
    sign_in(kOld);
    store.set_unavailable(true);
    StoredSession other{"a2", "r2", 0};
    // The store comes first and memory follows only when it succeeded. Otherwise the launcher
    // would run on a session that is gone after a restart.
    auto stored = testing::run_task(runtime, store_session(*client, other));
    ASSERT_TRUE(stored);
    ASSERT_FALSE(*stored);
    EXPECT_EQ(stored->error().kind, ErrorKind::Keychain);
    EXPECT_EQ(client->session, kOld);
    // Storing no session means removing it, and the same rule holds: the failed removal is
    // reported and the old session stays in memory. Only a refused refresh, tested above, drops it
    // regardless.
    auto removed = testing::run_task(runtime, store_session(*client, std::nullopt));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(client->session, kOld);
}

}  // namespace
}  // namespace vorn
