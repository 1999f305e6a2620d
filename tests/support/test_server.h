#pragma once

// Real HTTP/1.1 servers on 127.0.0.1 for the test suites, plain or over TLS, with faults to
// inject (stalls, slow bodies, cut connections).
//
// Each server runs on its own thread with its own io_context; the destructor stops and joins it.
// Handlers run on that thread, one request at a time, so a handler needs no locking of its own.
// Connections are kept alive between requests unless the client or the response says otherwise.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

class TestCertificates;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as it arrived, for assertions: the raw order and case of header names matter.
struct RecordedRequest {
    std::string method;  // "GET"
    std::string target;  // "/v1/news?limit=12"
    HeaderList headers;  // as received: in order, original case, duplicates kept
    std::string body;    // decoded from Content-Length or chunked framing

    // The first value of a header, the name compared ignoring ASCII case; "" when absent.
    std::string header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// Send the body in pieces of chunk_bytes with a pause of interval between them.
struct DripSpec {
    std::size_t chunk_bytes = 1;
    std::chrono::milliseconds interval{0};
};

// What one request gets back, including faults to inject.
//
// The headers go out exactly in this order and case. Unless they already carry Content-Length or
// Transfer-Encoding, Content-Length is added for the full body. With "Transfer-Encoding: chunked"
// the body is sent in chunks (one per drip piece). A HEAD request gets the headers only.
struct TestResponse {
    std::uint16_t status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds stall{0};          // wait before sending anything, status line included
    std::chrono::milliseconds stall_after_head{0};  // wait between the head and the first body byte
    std::optional<DripSpec> drip;                // send the body slowly
    std::optional<std::size_t> cut_after_bytes;  // send this many body bytes, then drop the connection
                                                 // (no TLS close_notify, no last chunk)
    bool close_after = false;                    // close instead of keeping the connection alive

    static TestResponse json(std::string body, std::uint16_t status = 200);  // Content-Type application/json
    static TestResponse text(std::string body, std::uint16_t status = 200);  // Content-Type text/plain; charset=utf-8
};

using TestHandler = std::function<TestResponse(const RecordedRequest&)>;

class TestServer {
public:
    static std::unique_ptr<TestServer> start_http();
    static std::unique_ptr<TestServer> start_https(const TestCertificates& certs);
    ~TestServer();  // stops and joins; open connections are dropped
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT", or "https://localhost:PORT" (the certificate names localhost and
    // 127.0.0.1). No trailing slash.
    std::string base_url() const;

    // Routes match the method exactly and the path part of the target (the query is ignored for
    // matching and kept in RecordedRequest). A later route for the same method and path replaces
    // the earlier one. Routes may be changed while clients are talking to the server.
    void route(std::string method, std::string path, TestHandler handler);
    void route(std::string method, std::string path, TestResponse fixed);
    // Answers successive requests with successive responses; the last one repeats.
    void route_sequence(std::string method, std::string path, std::vector<TestResponse> responses);
    // Serves bytes to GET and HEAD at a path. With honour_range, a single "Range: bytes=a-b" or
    // "bytes=a-" gets 206 with Content-Range, an unsatisfiable one 416, and any other Range form is
    // ignored (200 with everything). Without honour_range, Range is always ignored.
    void serve_bytes(std::string path, std::string bytes, bool honour_range = true);
    // Answers requests that match no route; by default 404 with an empty body.
    void set_fallback(TestHandler handler);

    // Everything received so far, in arrival order (a copy, safe from any thread).
    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // TCP connections accepted so far (shows whether clients reuse connections).
    std::size_t connection_count() const;
    // What handlers threw (their what()); each such request was answered with 500.
    std::vector<std::string> handler_errors() const;

private:
    struct Impl;
    explicit TestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound, read, closed): connecting to it is refused.
std::uint16_t refused_port();

}  // namespace vorn::testing
