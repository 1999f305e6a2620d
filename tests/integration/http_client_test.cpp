/*
 * Runs HttpClient against a local TestServer over real connections and checks both ends of each
 * exchange. A typical test scripts answers on the server, sends a request through the fixture,
 * then compares the returned HttpResult with what the server recorded: headers, bodies, number of
 * connections. Answers must be routed before the request that needs them, and table-driven tests
 * that inspect the recorded requests clear them between cases. The cases cover wire format,
 * streaming, limits, redirects, TLS trust, connection reuse, failure classes and cancellation. A
 * failure is a value in the result, so tests look at its class and description instead of catching
 * exceptions.
 */
#include "runtime/http_client.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/cancel_signal.h"
#include "runtime/runtime.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::HeaderList;
using testing::RecordedRequest;
using testing::TestCertificates;
using testing::TestResponse;
using testing::TestServer;

constexpr const char* kDefaultUserAgent = "vorn-test/1.0";

// Bytes that no accidental text transformation leaves intact: every value, NUL included.
std::string binary_bytes(std::size_t size) {
    // Filled by length, so the zero bytes are real content. Code that took the data for a C string
    // would cut it at the first NUL.
    std::string out(size, '\0');
    // The fixed seed makes every call yield the same sequence, so a failure repeats exactly and a
    // shorter result is a prefix of a longer one.
    std::uint32_t state = 0x9e3779b9u;
    for (auto& c : out) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte of the state: in a linear congruential generator modulo 2^32 the low
        // bits repeat after very short periods, and the lowest byte would cycle every 256 steps.
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// Starts a request for the plain HTTP test server. The method is left at its default, and callers
// overwrite the fields they test. The HTTPS tests fill an HttpRequest themselves, so that they do
// not switch on allow_plain_http.
HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.allow_plain_http = true;
    return request;
}

// Gives each test its own certificates, runtime, client and plain HTTP server, since GoogleTest
// constructs a new fixture object per test. Connection counts and routes therefore never carry
// over from one test to the next.
class HttpClientTest : public ::testing::Test {
protected:
    // Builds a client on the fixture's runtime. With trust_test_ca false the test authority is
    // left out, which gives a client that has no reason to accept the HTTPS test server.
    std::shared_ptr<HttpClient> make_client(bool trust_test_ca = true) {
        HttpClientOptions options;
        options.default_user_agent = kDefaultUserAgent;
        if (trust_test_ca) options.test_ca_file = certs_->ca_file().string();
        auto client = HttpClient::create(runtime_.executor(), std::move(options));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
        // only in functions returning void. A failed creation is reported here and yields a null
        // pointer.
        EXPECT_TRUE(client.has_value());
        return client ? *client : nullptr;
    }

    HttpResult send(HttpRequest request) { return send_with(*client_, std::move(request)); }

    // Runs the send coroutine on the runtime and blocks the test thread until it ends or run_task
    // gives up. The client is a parameter so that a test can compare a second client with client_.
    HttpResult send_with(HttpClient& client, HttpRequest request) {
        auto out = testing::run_task(runtime_, client.send(std::move(request)));
        // An empty result means that the task did not finish. It becomes an ordinary failure with
        // its own description, so callers handle one result type and the assertion message still
        // tells what happened.
        if (!out) return std::unexpected(HttpFailure{HttpFailureClass::Other, "the request never finished", {}});
        return std::move(*out);
    }

    // Declaration order matters from here on: members are initialized from top to bottom, and
    // make_client() reads certs_ and runtime_. Moving client_ above either of them would use an
    // object not yet constructed. Destruction runs the other way, so the client's pointer is
    // released before the runtime goes.
    std::shared_ptr<const TestCertificates> certs_ = TestCertificates::generate();
    Runtime runtime_;
    std::shared_ptr<HttpClient> client_ = make_client();
    std::unique_ptr<TestServer> server_ = TestServer::start_http();
};

TEST_F(HttpClientTest, SendsTheRequestsHeadersInOrderAndAddsOnlyWhatHttpNeeds) {
    server_->route("GET", "/h", TestResponse::text("ok"));
    server_->route("POST", "/h", TestResponse::text("ok"));
    // The port is chosen at run time, so the expected Host value has to be built from the running
    // server.
    const std::string host = fmt::format("127.0.0.1:{}", server_->port());
    // Each expected list is the complete header block, compared in order and with exact spelling,
    // so an extra header, a changed case or a swapped pair fails. The default User-Agent stands
    // directly after Host, while one given by the request keeps its place among the request's
    // headers. The 2 << 20 body is 2097152 bytes, large enough to show an Expect header from a
    // client that adds one for big uploads.
    const struct {
        const char* label;
        HttpMethod method;
        HttpHeaders headers;
        std::optional<std::string> body;
        HeaderList expected;
    } cases[] = {
        {"the default User-Agent when the request has none", HttpMethod::Get,
         {{"X-B", "2"}, {"X-A", "1"}},
         std::nullopt,
         {{"Host", host}, {"User-Agent", kDefaultUserAgent}, {"X-B", "2"}, {"X-A", "1"}}},
        {"the request's own User-Agent and Accept, in its order", HttpMethod::Get,
         {{"X-B", "2"}, {"Accept", "application/json"}, {"User-Agent", "custom/2"}, {"x-lower", "v"}},
         std::nullopt,
         {{"Host", host}, {"X-B", "2"}, {"Accept", "application/json"}, {"User-Agent", "custom/2"}, {"x-lower", "v"}}},
        {"an empty value is sent, not dropped", HttpMethod::Get,
         {{"User-Agent", "custom/2"}, {"X-Empty", ""}},
         std::nullopt,
         {{"Host", host}, {"User-Agent", "custom/2"}, {"X-Empty", ""}}},
        {"a body adds its length and no type or Expect", HttpMethod::Post,
         {{"User-Agent", "custom/2"}},
         std::string(2 << 20, 'x'),
         {{"Host", host}, {"User-Agent", "custom/2"}, {"Content-Length", std::to_string(2 << 20)}}},
    };
    for (const auto& c : cases) {
        server_->clear_requests();
        HttpRequest request = get(server_->base_url() + "/h");
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;
        auto response = send(std::move(request));
        ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().description;
        const auto seen = server_->requests();
        // Guards the seen[0] accesses below, and also shows that one send led to exactly one
        // request on the wire.
        ASSERT_EQ(seen.size(), 1u) << c.label;
        EXPECT_EQ(seen[0].headers, c.expected) << c.label;
        EXPECT_EQ(seen[0].header_count("User-Agent"), 1u) << c.label;
    }
}

TEST_F(HttpClientTest, AnInvalidHeaderFailsWithoutSendingAnything) {
    const struct {
        const char* label;
        std::string name;
        std::string value;
    } cases[] = {
        {"a space in the name", "Bad Name", "v"},
        {"a line break in the value", "X-Ok", "v\r\nInjected: 1"},
    };
    for (const auto& c : cases) {
        HttpRequest request = get(server_->base_url() + "/h");
        // The faulty header comes second, after a good one, so the check has to cover the whole
        // list and not just its first entry.
        request.headers = {{"X-First", "1"}, {c.name, c.value}};
        auto response = send(std::move(request));
        ASSERT_FALSE(response.has_value()) << c.label;
        EXPECT_EQ(response.error().cls, HttpFailureClass::Other) << c.label;
        EXPECT_TRUE(response.error().description.starts_with("invalid header")) << c.label;
    }
    // Checked after both cases: the headers were rejected before a connection was even opened, so
    // neither the good header nor the injected line could have reached the server.
    EXPECT_EQ(server_->connection_count(), 0u);
}

TEST_F(HttpClientTest, SendsEveryMethodWithItsBodyIntact) {
    // One fallback answers all methods alike, so differences between the cases come from the
    // client and from HTTP itself. For HEAD the expected body is empty although the same "done"
    // answer is configured, because an answer to HEAD carries no body.
    server_->set_fallback([](const RecordedRequest&) { return TestResponse::text("done"); });
    const auto payload = binary_bytes(100'000);
    // Post and Delete appear both with and without a body, so that neither method can imply one.
    // The binary payload holds NUL bytes and would arrive shortened if its length were ever taken
    // from a terminator.
    const struct {
        HttpMethod method;
        std::optional<std::string> body;
        const char* wire_method;
        std::string received_body;
        std::string response_body;
    } cases[] = {
        {HttpMethod::Get, std::nullopt, "GET", "", "done"},
        {HttpMethod::Post, payload, "POST", payload, "done"},
        {HttpMethod::Post, std::nullopt, "POST", "", "done"},
        {HttpMethod::Put, payload, "PUT", payload, "done"},
        {HttpMethod::Patch, std::string("{\"a\":1}"), "PATCH", "{\"a\":1}", "done"},
        {HttpMethod::Delete, std::nullopt, "DELETE", "", "done"},
        {HttpMethod::Delete, std::string("x=1"), "DELETE", "x=1", "done"},
        {HttpMethod::Head, std::nullopt, "HEAD", "", ""},
    };
    for (const auto& c : cases) {
        server_->clear_requests();
        HttpRequest request = get(server_->base_url() + "/m");
        request.method = c.method;
        request.body = c.body;
        auto response = send(std::move(request));
        ASSERT_TRUE(response.has_value()) << c.wire_method << ": " << response.error().description;
        EXPECT_EQ(response->status, 200) << c.wire_method;
        EXPECT_EQ(response->body, c.response_body) << c.wire_method;
        const auto seen = server_->requests();
        ASSERT_EQ(seen.size(), 1u) << c.wire_method;
        EXPECT_EQ(seen[0].method, c.wire_method);
        // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both 100000-byte binary
        // strings on a mismatch.
        EXPECT_TRUE(seen[0].body == c.received_body) << c.wire_method << " body differs";
    }
}

TEST_F(HttpClientTest, GivesTheFinalAnswersHeadersLowerCasedInArrivalOrder) {
    TestResponse redirect;
    redirect.status = 302;
    // X-From-Redirect is a marker: the exact comparison below fails if headers of the intermediate
    // 302 leak into the final answer's list.
    redirect.headers = {{"Location", "/final"}, {"X-From-Redirect", "1"}};
    server_->route("GET", "/start", redirect);
    TestResponse final_answer;
    // Names in mixed case and out of alphabetical order show that the client lower-cases them but
    // does not sort. X-Alpha and x-alpha become equal names and must still stay two entries, in
    // arrival order, instead of being merged or overwritten.
    final_answer.headers = {{"X-Zeta", "z"}, {"Content-Type", "text/plain"}, {"X-Alpha", "1"}, {"x-alpha", "2"},
                            {"Content-Length", "4"}};
    final_answer.body = "body";
    server_->route("GET", "/final", final_answer);

    auto response = send(get(server_->base_url() + "/start"));
    ASSERT_TRUE(response.has_value()) << response.error().description;
    EXPECT_EQ(response->status, 200);
    const HttpHeaders expected = {
        {"x-zeta", "z"}, {"content-type", "text/plain"}, {"x-alpha", "1"}, {"x-alpha", "2"}, {"content-length", "4"}};
    EXPECT_EQ(response->headers, expected);
    EXPECT_EQ(response->body, "body");
}

TEST_F(HttpClientTest, ANoContentAnswerHasAnEmptyBody) {
    TestResponse no_content;
    no_content.status = 204;
    server_->route("DELETE", "/item", no_content);
    HttpRequest request = get(server_->base_url() + "/item");
    request.method = HttpMethod::Delete;
    auto response = send(std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().description;
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(response->body_bytes, 0u);
}

TEST_F(HttpClientTest, StreamsABodyToTheSinkWithARunningCount) {
    const auto bytes = binary_bytes(1 << 20);
    server_->serve_bytes("/big", bytes);
    std::string received;
    std::size_t calls = 0;
    HttpRequest request = get(server_->base_url() + "/big");
    // Once a sink is set, the body goes there and response->body stays empty, while body_bytes
    // still counts what passed through, here 1048576. Returning true asks for more.
    request.sink = [&](std::string_view chunk) {
        received.append(chunk);
        ++calls;
        return true;
    };
    auto response = send(std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(response->body_bytes, bytes.size());
    EXPECT_TRUE(received == bytes);
    // More than one call is the evidence of streaming. The other checks would also pass if the
    // client collected the whole body and handed it over at the end.
    EXPECT_GT(calls, 1u) << "the body came in one piece, not streamed";
}

TEST_F(HttpClientTest, TheHeadOfTheFinalAnswerComesOnceBeforeItsBody) {
    const auto bytes = binary_bytes(1 << 20);
    server_->serve_bytes("/big", bytes);
    TestResponse redirect;
    redirect.status = 302;
    // The redirect announces length 0 and the final answer 1048576, so head_length shows which of
    // the two heads reached the callback.
    redirect.headers = {{"Location", "/big"}, {"Content-Length", "0"}};
    server_->route("GET", "/moved", redirect);

    int heads = 0;
    std::uint16_t head_status = 0;
    std::string head_length;
    bool body_before_head = false;
    HttpRequest request = get(server_->base_url() + "/moved");
    // The callback must skip the 302 and run once, for the 200. The plain comparison with
    // "content-length" works because the names arrive lower-cased.
    request.on_head = [&](std::uint16_t status, const HttpHeaders& headers) {
        ++heads;
        head_status = status;
        for (const auto& [name, value] : headers) {
            if (name == "content-length") head_length = value;
        }
    };
    request.sink = [&](std::string_view) {
        // Records the wrong order in a flag and lets the transfer go on, so the assertions after
        // send() can report it together with the other results.
        if (heads == 0) body_before_head = true;
        return true;
    };
    auto response = send(std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().description;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head_status, 200);
    EXPECT_EQ(head_length, std::to_string(bytes.size()));
    EXPECT_FALSE(body_before_head);
}

TEST_F(HttpClientTest, TheHeadComesWithTheHeadWhetherABodyFollowsOrNot) {
    // The first two answers bring no body bytes, so a client that reported the head only on the
    // first chunk would never report it for them. The third sends its head 200 ms before its body.
    const std::pair<const char*, TestResponse> cases[] = {
        {"no content", TestResponse::text("", 204)},
        {"an empty body", TestResponse::text("", 200)},
        {"a body after a pause", [] {
             TestResponse later = TestResponse::text("late", 200);
             later.stall_after_head = std::chrono::milliseconds(200);
             return later;
         }()},
    };
    for (const auto& [label, answer] : cases) {
        // The same path is routed anew for each case, so each send must get the answer of its own
        // case.
        server_->route("GET", "/head", answer);
        std::vector<std::uint16_t> heads;
        // Starts as true because the sink may never run for the empty answers. There, only the
        // heads comparison decides.
        bool head_before_body = true;
        HttpRequest request = get(server_->base_url() + "/head");
        request.on_head = [&](std::uint16_t status, const HttpHeaders&) { heads.push_back(status); };
        request.sink = [&](std::string_view) {
            head_before_body = head_before_body && heads.size() == 1;
            return true;
        };
        auto response = send(std::move(request));
        ASSERT_TRUE(response.has_value()) << label << ": " << response.error().description;
        EXPECT_EQ(heads, std::vector<std::uint16_t>{answer.status}) << label;
        EXPECT_TRUE(head_before_body) << label;
    }
}

TEST_F(HttpClientTest, ASinkThatSaysStopAbortsTheTransfer) {
    server_->serve_bytes("/big", binary_bytes(1 << 20));
    HttpRequest request = get(server_->base_url() + "/big");
    // Refuses the very first chunk. A deliberate stop is reported as a failure, so a caller cannot
    // take a partly received body for a complete one.
    request.sink = [](std::string_view) { return false; };
    auto response = send(std::move(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().cls, HttpFailureClass::Other);
    EXPECT_EQ(response.error().description, "aborted");
}

TEST_F(HttpClientTest, ARangeIsAnsweredPartlyOrIgnoredAndTheStatusTellsWhich) {
    const auto bytes = binary_bytes(10'000);
    server_->serve_bytes("/ranged", bytes, true);
    server_->serve_bytes("/whole", bytes, false);
    // A byte range includes both ends: 100-199 is 100 bytes, hence substr(100, 100). A server that
    // ignores ranges sends all 10000 bytes with status 200, so a caller must read the status
    // before treating the body as the requested part.
    const struct {
        const char* path;
        std::uint16_t status;
        std::string body;
    } cases[] = {
        {"/ranged", 206, bytes.substr(100, 100)},
        {"/whole", 200, bytes},
    };
    for (const auto& c : cases) {
        HttpRequest request = get(server_->base_url() + c.path);
        request.headers = {{"Range", "bytes=100-199"}};
        auto response = send(std::move(request));
        ASSERT_TRUE(response.has_value()) << c.path << ": " << response.error().description;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_TRUE(response->body == c.body) << c.path << " body differs";
    }
}

TEST_F(HttpClientTest, ReusesOneConnectionForSequentialRequests) {
    server_->route("GET", "/r", TestResponse::text("again"));
    for (int i = 0; i < 20; ++i) {
        // Each send() returns only after its answer is complete, so the connection is free again
        // before the next request starts and 20 requests can share one.
        auto response = send(get(server_->base_url() + "/r"));
        ASSERT_TRUE(response.has_value()) << response.error().description;
    }
    EXPECT_EQ(server_->requests().size(), 20u);
    EXPECT_EQ(server_->connection_count(), 1u);
}

// A download pass has a fixed number of transfers in flight, but between two files a worker
// hashes and renames, so how many run at once keeps falling and rising. The connections of a
// busy moment must wait for the next one instead of being closed while few transfers run.
TEST_F(HttpClientTest, KeepsTheConnectionsOfItsBusiestMomentWhileFewerTransfersRun) {
    constexpr int kInFlight = 8;
    constexpr int kRounds = 12;
    server_->route("GET", "/small", TestResponse::text(std::string(2000, 'x')));
    // Sends `count` requests at once and waits for them all; how many were answered.
    auto at_once = [&](int count) {
        std::vector<std::future<HttpResult>> sent;
        for (int i = 0; i < count; ++i) {
            std::promise<HttpResult> done;
            sent.push_back(done.get_future());
            // The future was taken before this line because the promise is moved into the
            // coroutine. The requests run side by side on the runtime while this loop goes on
            // starting more.
            runtime_.spawn(testing::deliver_to(client_->send(get(server_->base_url() + "/small")), std::move(done)));
        }
        int answered = 0;
        for (auto& one : sent) {
            // get() is called only on a future that is ready. The order of the two conditions
            // keeps a hung request from blocking the test beyond the deadline.
            if (one.wait_for(testing::kTaskDeadline) == std::future_status::ready && one.get().has_value()) ++answered;
        }
        return answered;
    };
    int answered = 0;
    // Alternates between bursts of 8 and single requests. A client that kept only one idle
    // connection after each quiet moment would open 7 more per burst, about 8 + 11 * 7 = 85 over
    // the 12 rounds.
    for (int round = 0; round < kRounds; ++round) answered += at_once(kInFlight) + at_once(1);
    EXPECT_EQ(answered, kRounds * (kInFlight + 1));
    // The bound of 16 leaves room for some extra connections around a burst but is far below what
    // reconnecting in every round would need. The exact count depends on timing, so it is not
    // compared for equality.
    EXPECT_LE(server_->connection_count(), 2u * kInFlight);
}

TEST_F(HttpClientTest, ClassesFailuresByWhereTheyHappened) {
    TestResponse stalled = TestResponse::text("late");
    // The stall is far longer than the request's 300 ms limit below, so the time-out decides the
    // outcome and not a late answer.
    stalled.stall = 5s;
    server_->route("GET", "/stall", stalled);
    TestResponse cut = TestResponse::text(std::string(100'000, 'c'));
    cut.cut_after_bytes = 1000;
    server_->route("GET", "/cut", cut);

    TestResponse cut_at_once = TestResponse::text(std::string(100'000, 'c'));
    // Zero bytes still lets the head out: the status is known but no body byte follows. That is
    // why the case expects answer status 200, just like the cut after 1000 bytes.
    cut_at_once.cut_after_bytes = 0;
    server_->route("GET", "/cut-at-once", cut_at_once);
    const auto refused_url = fmt::format("http://127.0.0.1:{}/x", testing::refused_port());
    TestResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", refused_url}, {"Content-Length", "0"}};
    server_->route("GET", "/moved-away", redirect);

    // The answer's status tells a host that answered and then broke off from one never reached.
    struct Case {
        const char* label;
        HttpRequest request;
        HttpFailureClass cls;
        std::uint16_t answer_status;
    };
    HttpRequest timed = get(server_->base_url() + "/stall");
    timed.timeout = 300ms;
    // A redirect to a refused port expects answer status 0 even though a 302 did arrive, since
    // answer_status speaks of the final answer only. The class is Connect, as for a port refused
    // directly.
    const Case cases[] = {
        {"a stalled server past the total time-out", timed, HttpFailureClass::Timeout, 0},
        {"a refused port", get(refused_url), HttpFailureClass::Connect, 0},
        {"a redirect to a refused port", get(server_->base_url() + "/moved-away"), HttpFailureClass::Connect, 0},
        {"a connection cut mid-body", get(server_->base_url() + "/cut"), HttpFailureClass::Other, 200},
        {"a connection cut before the body", get(server_->base_url() + "/cut-at-once"), HttpFailureClass::Other, 200},
    };
    for (const auto& c : cases) {
        // Sends a copy, because c.request.url is still needed below.
        auto response = send(c.request);
        ASSERT_FALSE(response.has_value()) << c.label << " succeeded with " << response->status;
        EXPECT_EQ(response.error().cls, c.cls) << c.label << ": " << response.error().description;
        // The failure names the URL that the caller asked for. In the redirect case this is the
        // /moved-away address and not the refused one behind it.
        EXPECT_EQ(response.error().url, c.request.url) << c.label;
        EXPECT_FALSE(response.error().description.empty()) << c.label;
        EXPECT_EQ(response.error().answer_status, c.answer_status) << c.label;
    }
}

TEST_F(HttpClientTest, ABodyLimitEndsALongerAnswerBeforeItIsHeld) {
    const auto bytes = binary_bytes(100'000);
    server_->serve_bytes("/body", bytes);
    TestResponse unannounced = TestResponse::text(bytes);
    // Chunked encoding states no total length, so the limit can only be enforced by counting bytes
    // as they arrive. The drip splits the body into pieces of 4096 bytes without a pause.
    unannounced.headers = {{"Transfer-Encoding", "chunked"}};
    unannounced.drip = testing::DripSpec{4096, 0ms};
    server_->route("GET", "/chunked", unannounced);
    // Announces the whole body but sends none of it: refused at the head.
    TestResponse announced = TestResponse::text(bytes);
    announced.cut_after_bytes = 0;
    server_->route("GET", "/announced", announced);

    struct Case {
        const char* label;
        const char* path;
        std::uint64_t limit;
        bool into_sink;
        bool fits;
    };
    // The limit is inclusive: 100000 bytes fit into 100000 and fail at 99999. For /announced the
    // class matters most: a client that waited for the body would run into the cut and report
    // Other, so Decode shows that the announced length alone was enough to refuse.
    const Case cases[] = {
        {"exactly the limit", "/body", 100'000, false, true},
        {"exactly the limit, into a sink", "/body", 100'000, true, true},
        {"one byte past the limit", "/body", 99'999, false, false},
        {"past the limit, into a sink", "/body", 50'000, true, false},
        {"past the limit without an announced length", "/chunked", 50'000, false, false},
        {"announced past the limit", "/announced", 50'000, true, false},
    };
    for (const auto& c : cases) {
        std::string sunk;
        HttpRequest request = get(server_->base_url() + c.path);
        request.max_body_bytes = c.limit;
        if (c.into_sink) {
            request.sink = [&sunk](std::string_view chunk) {
                sunk.append(chunk);
                return true;
            };
        }
        auto response = send(std::move(request));
        if (c.fits) {
            ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().description;
            EXPECT_TRUE((c.into_sink ? sunk : response->body) == bytes) << c.label;
            continue;
        }
        ASSERT_FALSE(response.has_value()) << c.label << " succeeded";
        EXPECT_EQ(response.error().cls, HttpFailureClass::Decode) << c.label;
        EXPECT_EQ(response.error().answer_status, 200) << c.label;
        // Checks the text after conversion to an application error, so a change in either the
        // client's description or the conversion shows up here.
        EXPECT_EQ(app_error_message(error_from_http(response.error())),
                  fmt::format("unexpected response from server: the answer is larger than {} bytes", c.limit))
            << c.label;
        // What reached the sink before the failure must not exceed the limit either. Without a
        // sink the string stays empty and this holds by itself.
        EXPECT_LE(sunk.size(), c.limit) << c.label;
    }
}

TEST_F(HttpClientTest, PlainHttpOnlyWhenTheRequestAllowsIt) {
    server_->route("GET", "/p", TestResponse::text("plain"));
    HttpRequest refused = get(server_->base_url() + "/p");
    refused.allow_plain_http = false;
    auto response = send(std::move(refused));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().cls, HttpFailureClass::Other);
    // Must come before the allowed request below, which opens a connection of its own. The refusal
    // has to happen before anything is dialled.
    EXPECT_EQ(server_->connection_count(), 0u);

    auto allowed = send(get(server_->base_url() + "/p"));
    ASSERT_TRUE(allowed.has_value()) << allowed.error().description;
    EXPECT_EQ(allowed->body, "plain");
}

TEST_F(HttpClientTest, HttpsTrustsTheSystemRootsPlusOnlyTheGivenTestAuthority) {
    auto secure = TestServer::start_https(*certs_);
    secure->route("GET", "/s", TestResponse::text("secret"));
    HttpRequest request;
    request.url = secure->base_url() + "/s";

    // The request is passed by copy, so the second client gets exactly the same one and the
    // trusted authority is the only difference between the two sends.
    auto trusted = send(request);
    ASSERT_TRUE(trusted.has_value()) << trusted.error().description;
    EXPECT_EQ(trusted->body, "secret");

    auto stranger = make_client(false);
    auto untrusted = send_with(*stranger, request);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().cls, HttpFailureClass::Other);
    // The class Other covers many failures, so the description is searched as well, to make sure
    // that the certificate check was the reason.
    EXPECT_NE(untrusted.error().description.find("SSL"), std::string::npos) << untrusted.error().description;
}

// A token request answered with a 307 or 308 must not hand its body (an authorization code, a
// refresh token) or its credentials to whatever server the redirect names.
TEST_F(HttpClientTest, RequestsWithABodyOrCredentialsFollowRedirectsOnlyWithinTheirOrigin) {
    // Both servers run on the same host and differ in their port. That alone makes them different
    // origins.
    auto other = TestServer::start_http();
    for (auto* server : {server_.get(), other.get()}) {
        server->route("GET", "/landing", TestResponse::text("landed"));
        server->route("POST", "/landing", TestResponse::text("landed"));
    }
    // These helpers turn a basic request into one of three kinds: with a body, with credentials,
    // or with neither. The last one shows that a redirect to another origin is followed when
    // nothing needs guarding.
    auto with_body = [](HttpRequest request) {
        request.method = HttpMethod::Post;
        request.body = "code=secret-code&code_verifier=secret-verifier";
        return request;
    };
    auto with_token = [](HttpRequest request) {
        request.headers = {{"Authorization", "Bearer secret-token"}};
        return request;
    };
    auto plain = [](HttpRequest request) { return request; };
    const struct {
        const char* label;
        std::uint16_t status;
        std::function<HttpRequest(HttpRequest)> shape;
        TestServer* target;
        bool followed;
    } cases[] = {
        {"a body, 307 within the server", 307, with_body, server_.get(), true},
        {"a body, 308 to another server", 308, with_body, other.get(), false},
        {"a body, 302 to another server", 302, with_body, other.get(), false},
        {"a token, 302 within the server", 302, with_token, server_.get(), true},
        {"a token, 302 to another server", 302, with_token, other.get(), false},
        {"nothing to guard, 302 to another server", 302, plain, other.get(), true},
    };
    for (const auto& c : cases) {
        TestResponse redirect = TestResponse::text("moved", c.status);
        redirect.headers.emplace_back("Location", c.target->base_url() + "/landing");
        // Shapes a throwaway request just to learn its method, so the redirect is routed for the
        // method that the real request will use.
        server_->route(c.shape(get("")).method == HttpMethod::Post ? "POST" : "GET", "/go", redirect);
        server_->clear_requests();
        other->clear_requests();

        auto response = send(c.shape(get(server_->base_url() + "/go")));
        ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().description;
        // When the target is server_ itself, this list holds the /go request too, so the search
        // below looks for /landing and not for any request at all.
        const auto landed = c.target->requests();
        const bool reached = std::ranges::any_of(landed, [](const RecordedRequest& r) { return r.target == "/landing"; });
        EXPECT_EQ(reached, c.followed) << c.label;
        if (c.followed) {
            EXPECT_EQ(response->status, 200) << c.label;
            EXPECT_EQ(response->body, "landed") << c.label;
            // A 307 requires the same method and body at the new address, unlike a 302, after
            // which clients may change a POST into a GET. Hence the replayed body is checked for
            // this status only.
            if (c.status == 307) {
                EXPECT_EQ(landed.back().method, "POST") << c.label;
                EXPECT_EQ(landed.back().body, "code=secret-code&code_verifier=secret-verifier") << c.label;
            }
        } else {
            // A redirect that is not followed counts as a success: the caller gets the 3xx status
            // and the target in redirect_url and can decide for itself. The redirect's own text,
            // "moved", is not passed on as a body.
            EXPECT_EQ(response->status, c.status) << c.label;
            EXPECT_EQ(response->redirect_url, c.target->base_url() + "/landing") << c.label;
            EXPECT_EQ(response->body, "") << c.label;
        }
    }
}

TEST_F(HttpClientTest, ARedirectFromHttpsToPlainHttpIsRefused) {
    auto secure = TestServer::start_https(*certs_);
    server_->route("GET", "/downgraded", TestResponse::text("plain"));
    TestResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", server_->base_url() + "/downgraded"}};
    secure->route("GET", "/go", redirect);

    // Built without get(), which would set allow_plain_http. The first hop is HTTPS and valid, so
    // only the redirect target can cause the refusal.
    HttpRequest request;
    request.url = secure->base_url() + "/go";
    auto response = send(std::move(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().cls, HttpFailureClass::Other);
    // No connection at all reached the plain server, so the redirect was refused before its target
    // was contacted.
    EXPECT_EQ(server_->connection_count(), 0u);
}

TEST_F(HttpClientTest, CancellingMidTransferEndsAtOnceAndTheClientGoesOn) {
    TestResponse slow = TestResponse::text(std::string(1000, 's'));
    slow.drip = testing::DripSpec{1, 100ms};  // 100 s for the whole body
    server_->route("GET", "/slow", slow);
    server_->route("GET", "/quick", TestResponse::text("quick"));

    CancelSignal signal;
    std::promise<void> first_bytes;
    bool told = false;
    HttpRequest request = get(server_->base_url() + "/slow");
    request.sink = [&](std::string_view) {
        // The sink runs once per chunk, but a promise accepts a value only once and throws on the
        // second. std::exchange lets only the first call through.
        if (!std::exchange(told, true)) first_bytes.set_value();
        return true;
    };
    // Adapts the client's HttpResult to the application's Result type for race_cancel, turning an
    // HttpFailure into an application error. The awaitable is taken by value, so the coroutine
    // owns it while suspended.
    auto as_result = [](asio::awaitable<HttpResult> sent) -> asio::awaitable<Result<HttpResponse>> {
        auto result = co_await std::move(sent);
        if (!result) co_return fail(error_from_http(result.error()));
        co_return std::move(*result);
    };
    // Waits for the first body bytes before firing, so the cancel hits a transfer under way and
    // not one still connecting. It needs its own thread because the test thread is blocked in
    // run_task.
    std::thread firer([&] {
        first_bytes.get_future().wait();
        signal.fire();
    });
    auto cancelled = testing::run_task(runtime_, race_cancel(as_result(client_->send(std::move(request))), signal));
    // Joined before the first ASSERT: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the process.
    firer.join();
    ASSERT_TRUE(cancelled.has_value()) << "the cancelled request did not end";
    ASSERT_FALSE(cancelled->has_value());
    EXPECT_EQ(cancelled->error(), AppError::cancelled());

    // The same client is used again, to show that the cancelled transfer left it in working order.
    auto next = send(get(server_->base_url() + "/quick"));
    ASSERT_TRUE(next.has_value()) << next.error().description;
    EXPECT_EQ(next->body, "quick");
}

TEST_F(HttpClientTest, DroppingTheClientEndsItsRunningRequests) {
    TestResponse stalled = TestResponse::text("late");
    stalled.stall = 60s;
    server_->route("GET", "/stall", stalled);
    std::promise<HttpResult> outcome;
    // The client comes in by value, so the coroutine holds its own reference and can drop it. The
    // promise comes in by reference and must outlive the coroutine.
    auto request = [](std::shared_ptr<HttpClient> client, HttpRequest request, std::promise<HttpResult>& done)
        -> asio::awaitable<void> {
        auto sent = client->send(std::move(request));
        client.reset();  // the awaitable alone must not keep the client alive
        done.set_value(co_await std::move(sent));
    };
    // The loop below waits until the server has recorded the request. Dropping the client earlier
    // could end a request that had not been sent yet.
    runtime_.spawn(request(client_, get(server_->base_url() + "/stall"), outcome));
    while (server_->requests().empty()) std::this_thread::sleep_for(5ms);
    // The coroutine gave up its reference before awaiting, so this releases the last one held by
    // the test while the server is still stalling.
    client_.reset();

    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(testing::kTaskDeadline), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().cls, HttpFailureClass::Other);
    // The text tells this ending from the stalled answer and from a time-out: the waiting request
    // is completed with a failure instead of being left suspended for good.
    EXPECT_EQ(result.error().description, "cancelled");
}

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete) {
    constexpr int kRequests = 50;
    // Echoes the request's path, so an answer delivered to the wrong request shows up as a wrong
    // body below.
    server_->set_fallback([](const RecordedRequest& request) { return TestResponse::text(request.target); });
    // Sized in advance so that each coroutine writes only its own slot. No slot is shared and the
    // vector never reallocates, so the writes need no lock.
    std::vector<std::optional<HttpResult>> results(kRequests);
    std::atomic<int> finished = 0;
    std::promise<void> all_done;
    // A coroutine reaches its captures through the lambda object, so `one` has to stay in scope
    // while the coroutines run. A temporary lambda inside the spawn call would leave them with
    // dangling captures.
    auto one = [&](int i) -> asio::awaitable<void> {
        auto result = co_await client_->send(get(fmt::format("{}/item/{}", server_->base_url(), i)));
        results[i] = std::move(result);
        // The result is stored before the counter goes up, so all 50 slots are filled when the
        // promise is set. The atomic increment yields the value 50 to exactly one coroutine, hence
        // set_value() runs once.
        if (++finished == kRequests) all_done.set_value();
    };
    for (int i = 0; i < kRequests; ++i) runtime_.spawn(one(i));
    // Fatal on a time-out, because the loop below dereferences every slot and an unfinished
    // request would have left its optional empty.
    ASSERT_EQ(all_done.get_future().wait_for(testing::kTaskDeadline), std::future_status::ready);
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(results[i]->has_value()) << i << ": " << (*results[i]).error().description;
        EXPECT_EQ((*results[i])->body, fmt::format("/item/{}", i));
    }
}

}  // namespace
}  // namespace vorn
