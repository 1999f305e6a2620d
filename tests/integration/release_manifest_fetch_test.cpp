// Fetching a channel's signed release manifest from a loopback service.

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "installer/release_manifest.h"
#include "runtime/runtime.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;

// Runs the real API client against a loopback HTTP server, both new for each test.
class ReleaseManifestFetchTest : public ::testing::Test {
protected:
    // The base URL ends in "/v1", which is why the routes below start with it.
    void SetUp() override {
        auto built = build_api_client(runtime.executor(), nullptr, server->base_url() + "/v1", false);
        ASSERT_TRUE(built);
        client = std::move(*built);
    }

    // Two layers of failure: an empty `out` means the task never finished, while the inner result
    // is the fetch's own answer or error.
    Result<SignedManifest> fetch(std::string channel) {
        auto out = testing::run_task(runtime, fetch_signed_manifest(*client, std::move(channel)));
        if (!out) return fail(AppError::internal("the request never finished"));
        return std::move(*out);
    }

    Runtime runtime;
    std::unique_ptr<testing::TestServer> server = testing::TestServer::start_http();
    // Declared last, so it is destroyed before the server and the runtime it was built on.
    std::unique_ptr<ApiClient> client;
};

TEST_F(ReleaseManifestFetchTest, AsksForTheEncodedChannelWithoutTheSession) {
    // "be ta?1" has to arrive as "be%20ta%3F1"; a bare question mark would cut the path short and
    // start a query.
    server->route("GET", "/v1/releases/be%20ta%3F1/manifest",
                  TestResponse::json(R"( {"payload":"{}","signature":"c2ln","key_id":"k"} )"));
    auto envelope = fetch("be ta?1");
    ASSERT_TRUE(envelope) << app_error_message(envelope.error());
    EXPECT_EQ(envelope->payload, "{}");
    EXPECT_EQ(envelope->signature, "c2ln");
    // An ASSERT, because the next line indexes the first request.
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_TRUE(server->requests()[0].header("Authorization").empty());
}

TEST_F(ReleaseManifestFetchTest, Answers) {
    struct Case {
        const char* label;
        TestResponse answer;
        ErrorKind kind;
        // Stays 0 when a successful answer is unusable; an HTTP error keeps its own code, as with
        // 404.
        std::uint16_t status;
    };
    const Case cases[] = {
        {"204 is no manifest", TestResponse::text("", 204), ErrorKind::Internal, 0},
        {"an empty 200", TestResponse::json(""), ErrorKind::Internal, 0},
        {"a body without payload", TestResponse::json(R"({"signature":"x"})"), ErrorKind::Internal, 0},
        {"no manifest for the channel", TestResponse::json(R"({"error":"not_found"})", 404), ErrorKind::Api, 404},
    };
    for (const auto& c : cases) {
        // Each round sets the same route again, so the newest answer has to take over.
        server->route("GET", "/v1/releases/stable/manifest", c.answer);
        auto envelope = fetch("stable");
        ASSERT_FALSE(envelope) << c.label;
        EXPECT_EQ(envelope.error().kind, c.kind) << c.label;
        EXPECT_EQ(envelope.error().status, c.status) << c.label;
        if (c.kind == ErrorKind::Internal) {
            EXPECT_TRUE(envelope.error().detail.starts_with("malformed data: ")) << c.label;
        }
    }
}

}  // namespace
}  // namespace vorn
