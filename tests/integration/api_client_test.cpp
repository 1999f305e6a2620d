/*
 * Runs the API client against a test server on the local machine and checks both sides of the
 * exchange: what the server recorded, and what the caller gets back as an answer or an error. A
 * typical test registers routes, builds a client on the server's base URL, sends through a helper
 * that drives the task to its end on the fixture's runtime, and then looks at the recorded
 * requests. Mock mode and failed connections are covered too, where the point is that no request
 * reaches a server.
 */
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "runtime/runtime.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

class ApiClientTest : public ::testing::Test {
protected:
    // A failed build is recorded with EXPECT, since ASSERT can't be used in a function that
    // returns a value, and null comes back. The test authority's file goes into the options for
    // plain HTTP clients as well, so one helper serves both kinds of server.
    std::unique_ptr<ApiClient> make_client(const std::string& api_base, bool mock = false) {
        HttpClientOptions options;
        options.test_ca_file = certs->ca_file().string();
        auto client = build_api_client(runtime.executor(), nullptr, api_base, mock, std::move(options));
        EXPECT_TRUE(client.has_value());
        return client ? std::move(*client) : nullptr;
    }

    // Blocks until the task ends. An empty result from run_task means that it did not finish, and
    // becomes an internal error, so a hang shows up as a failed Result in the test that caused it.
    Result<ApiResponse> send(ApiClient& client, ApiRequest request) {
        auto out = testing::run_task(runtime, api_send(client, request));
        if (!out) return fail(AppError::internal("the request never finished"));
        return std::move(*out);
    }

    // Members are built from the top down and destroyed from the bottom up: the server goes first,
    // then the runtime whose executor the clients use, and the certificates last.
    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
};

TEST_F(ApiClientTest, HeadersComeInTheServicesOrder) {
    server->route("POST", "/v1/news", TestResponse::json(R"({"ok":true})"));
    auto client = make_client(server->base_url() + "/v1");
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = "/news?limit=12";
    request.bearer = "tok";
    request.extra_headers = {{"if-match", "3"}};
    // Given as b, a and expected on the wire as a, b: the JSON object sorts its keys, so the order
    // in which a caller lists them doesn't reach the server.
    request.body = ApiBody::json({{"b", 1}, {"a", 2}});
    auto answer = send(*client, request);
    ASSERT_TRUE(answer) << app_error_message(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"ok":true})");

    auto seen = server->requests().at(0);
    EXPECT_EQ(seen.target, "/v1/news?limit=12");
    std::vector<std::string> names;
    for (const auto& [name, value] : seen.headers) {
        // These two are kept out of the comparison, so the list below fixes only the order of the
        // remaining headers. The caller's "if-match" keeps its lower case and stands before
        // Authorization.
        if (name != "Host" && name != "Content-Length") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "User-Agent", "if-match", "Authorization", "Content-Type"}));
    EXPECT_EQ(seen.header_count("User-Agent"), 1u);
    EXPECT_EQ(seen.header("User-Agent"), "Vorn Launcher 0.1.19 / linux");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":2,"b":1})");
}

TEST_F(ApiClientTest, BodyKindsAndTheirContentTypes) {
    server->route("PUT", "/v1/x", TestResponse::text("", 204));
    auto client = make_client(server->base_url() + "/v1");
    struct Case {
        const char* label;
        ApiBody body;
        HttpHeaders extra;
        const char* content_type;
        std::size_t content_type_count;
    };
    // The length 3 is needed for the bytes case: without it the string would end at the leading
    // zero byte and be empty. The last case passes its type in lower case and expects a count of
    // 1, so the caller's header must replace the JSON default, not join it.
    const Case cases[] = {
        {"none", ApiBody::none(), {}, "", 0},
        {"bytes", ApiBody::raw(std::string("\x00\x01\xff", 3)), {}, "application/octet-stream", 1},
        {"json", ApiBody::json(Json::array()), {}, "application/json", 1},
        {"json with the caller's type", ApiBody::json(Json::object()), {{"content-type", "application/merge-patch+json"}},
         "application/merge-patch+json", 1},
    };
    for (const auto& c : cases) {
        // Without this, at(0) below would keep returning the request of the first case.
        server->clear_requests();
        ApiRequest request{HttpMethod::Put, "/x", std::nullopt, c.extra, c.body};
        auto answer = send(*client, request);
        ASSERT_TRUE(answer) << c.label;
        EXPECT_EQ(answer->status, 204) << c.label;
        EXPECT_TRUE(answer->body.empty()) << c.label;
        auto seen = server->requests().at(0);
        EXPECT_EQ(seen.header_count("Content-Type"), c.content_type_count) << c.label;
        EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.label;
    }
}

TEST_F(ApiClientTest, RefusalsGoThroughTheErrorMapping) {
    TestResponse limited = TestResponse::json(R"({"code":"rate_limited"})", 429);
    limited.headers.emplace_back("Retry-After", "30");
    server->route("GET", "/v1/limited", limited);
    // One route serves both 401 checks below; what differs is only whether the request carries a
    // bearer token.
    server->route("GET", "/v1/expired", TestResponse::text("", 401));
    auto client = make_client(server->base_url() + "/v1");

    auto rate = send(*client, {HttpMethod::Get, "/limited", std::nullopt, {}, {}});
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().kind, ErrorKind::RateLimited);
    EXPECT_EQ(rate.error().retry_after, 30u);

    // With a token, a 401 is about the session and maps to Unauthorized. Without one it is read as
    // a failed login, an Api error with the message about email and password.
    auto with_token = send(*client, {HttpMethod::Get, "/expired", "t", {}, {}});
    EXPECT_EQ(with_token.error().kind, ErrorKind::Unauthorized);
    auto without = send(*client, {HttpMethod::Get, "/expired", std::nullopt, {}, {}});
    EXPECT_EQ(without.error().kind, ErrorKind::Api);
    EXPECT_EQ(app_error_message(without.error()), "Wrong email or password");
}

TEST_F(ApiClientTest, HeaderValuesThatAreNotTextAreLeftOut) {
    TestResponse answer = TestResponse::json("{}");
    // The value of X-Bad ends in two bytes above 0x7F. It stands between two plain headers to show
    // that only it is dropped, and that reading goes on to the ETag after it.
    answer.headers = {{"X-First", "1"}, {"X-Bad", "caf\xc3\xa9"}, {"ETag", "\"v2\""}};
    server->route("GET", "/v1/h", answer);
    auto client = make_client(server->base_url() + "/v1");
    auto got = send(*client, {HttpMethod::Get, "/h", std::nullopt, {}, {}});
    ASSERT_TRUE(got);
    EXPECT_TRUE(find_header(got->headers, "x-first"));
    EXPECT_FALSE(find_header(got->headers, "x-bad"));
    // The quotes belong to the value and must survive. The lookups use lower case for names sent
    // in mixed case.
    EXPECT_EQ(find_header(got->headers, "etag"), "\"v2\"");
}

TEST_F(ApiClientTest, NetworkFailuresNameNoAddress) {
    auto refused = make_client(fmt::format("http://127.0.0.1:{}/v1", testing::refused_port()));
    auto failed = send(*refused, {HttpMethod::Get, "/me", std::nullopt, {}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_message(failed.error()), "Can't reach the Vorn servers (connection failed)");

    // Plain HTTP only when the base itself says "http://"; capitals don't count.
    auto shouting = make_client("HTTP://" + server->base_url().substr(7) + "/v1");
    auto refused_scheme = send(*shouting, {HttpMethod::Get, "/me", std::nullopt, {}, {}});
    ASSERT_FALSE(refused_scheme);
    EXPECT_EQ(refused_scheme.error().kind, ErrorKind::Network);
    EXPECT_EQ(app_error_message(refused_scheme.error()).find("127.0.0.1"), std::string::npos);
    // The server was reachable, so an empty record shows that the client refused before sending
    // anything in the clear.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ApiClientTest, AnAnswerPastItsBoundEndsTheRequest) {
    // Announced, so that the bound shows without sending it: refused at the head.
    TestResponse past_the_bound = TestResponse::json("{}");
    // One byte over the limit is the smallest length that must be refused.
    past_the_bound.headers.emplace_back("Content-Length", std::to_string(kMaxServiceAnswerBytes + 1));
    past_the_bound.cut_after_bytes = 0;
    server->route("GET", "/v1/huge", past_the_bound);
    auto client = make_client(server->base_url() + "/v1");
    auto huge = send(*client, {HttpMethod::Get, "/huge", std::nullopt, {}, {}});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), AppError::internal(fmt::format(
                                "unexpected response from server: the answer is larger than {} bytes",
                                kMaxServiceAnswerBytes)));
}

TEST_F(ApiClientTest, HttpsWithTheTestAuthority) {
    // Uses the same certificates whose authority file make_client passes on; with others the
    // handshake would fail. The fixture's plain HTTP server stays idle here.
    auto tls = TestServer::start_https(*certs);
    tls->route("GET", "/v1/health", TestResponse::json(R"({"ok":true})"));
    auto client = make_client(tls->base_url() + "/v1");
    auto got = send(*client, {HttpMethod::Get, "/health", std::nullopt, {}, {}});
    ASSERT_TRUE(got) << app_error_message(got.error());
    EXPECT_EQ(got->body, R"({"ok":true})");
}

TEST_F(ApiClientTest, MockModeAnswersWithoutTheNetwork) {
    // Names under .invalid are reserved and never resolve, so a request that left mock mode would
    // fail as a network error.
    auto client = make_client("https://api.vorn.invalid/v1", true);
    auto unknown = send(*client, {HttpMethod::Post, "/auth/game-handoff", "t", {}, {}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::Api);
    EXPECT_EQ(unknown.error().status, 404);
    EXPECT_EQ(unknown.error().code, "not_found");

    // Mock mode knows this path but wants a token: 401 here, against 404 for the path above.
    auto me = send(*client, {HttpMethod::Get, "/me", std::nullopt, {}, {}});
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().status, 401);

    client->mock_mode = false;  // the switch takes effect on the next request
    auto real = send(*client, {HttpMethod::Get, "/me", std::nullopt, {}, {}});
    ASSERT_FALSE(real);
    // The same request gave 401 a moment ago. The Network kind shows that it now really tried to
    // connect.
    EXPECT_EQ(real.error().kind, ErrorKind::Network);
}

}  // namespace
}  // namespace vorn
