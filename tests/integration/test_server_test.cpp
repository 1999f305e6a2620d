/*
 * Exercises the loopback test server over real sockets, so that other tests can rely on what it
 * sends and records. A test starts a server, registers routes on it and sends raw request text
 * through a Client, which holds one connection for its whole life, plain or TLS. The Client
 * gathers the answer in a Reply, and the test compares that with the bytes expected and with the
 * requests, connections and handler errors the server recorded. Requests of one Client run
 * strictly one after another and share its connection and read buffer, so the order of calls
 * within a test matters.
 */
#include "support/test_server.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_certificates.h"

namespace vorn::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Only a guard against a hanging server; no test waits this long when things work.
constexpr auto kClientTimeout = std::chrono::seconds(10);
constexpr const char* kCertificateHost = "localhost";

// What came back from one exchange. An error does not mean the other fields are empty: when the
// read fails part way, they hold what had arrived by then, while after a failed write they keep
// their defaults and the status stays 0.
struct Reply {
    beast::error_code error;
    unsigned status = 0;
    HeaderList headers;
    std::string body;
};

// A tiny blocking client on one connection. Requests go out as raw text so that tests control
// every byte, header order and repeated names included; Beast reads the responses.
class Client {
public:
    // The plain form. A TLS context is built here too because the member has to be initialised,
    // but the plain stream does not use it.
    explicit Client(std::uint16_t port)
        : tls_(client_context(std::nullopt)), stream_(std::in_place_type<beast::tcp_stream>, io_) {
        connect(std::get<beast::tcp_stream>(stream_), port);
    }

    // Over TLS, trusting only the given authority (none: trusting nothing).
    Client(std::uint16_t port, const std::optional<fs::path>& trusted_ca)
        : tls_(client_context(trusted_ca)),
          stream_(std::in_place_type<beast::ssl_stream<beast::tcp_stream>>, io_, tls_) {
        auto& stream = std::get<beast::ssl_stream<beast::tcp_stream>>(stream_);
        // Without peer verification the handshake would succeed for any certificate, and the test
        // with a distrusting client would prove nothing.
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(kCertificateHost));
        SSL_set_tlsext_host_name(stream.native_handle(), kCertificateHost);
        connect(beast::get_lowest_layer(stream), port);
        // A failed handshake is stored instead of thrown. The constructor still returns a Client,
        // so a TLS test looks at handshake_error() before it trusts an exchange.
        stream.async_handshake(ssl::stream_base::client, [this](beast::error_code ec) { handshake_error_ = ec; });
        run();
    }

    beast::error_code handshake_error() const { return handshake_error_; }

    // Sends the text and blocks until one response has been read or an error ends the attempt. Set
    // head_request for a HEAD request: its answer may announce a Content-Length, and the parser
    // would otherwise wait for a body that never comes.
    Reply exchange(std::string_view raw_request, bool head_request = false) {
        return std::visit([&](auto& stream) { return exchange_on(stream, raw_request, head_request); }, stream_);
    }

    // Sends no Connection header, so HTTP/1.1 keeps the connection open and several calls can
    // share it.
    Reply get(std::string_view target) {
        return exchange(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", target, kCertificateHost));
    }

private:
    // With no authority given, the context holds no trust anchors at all, since the system's
    // default ones are not loaded either. Any server certificate then fails verification.
    static ssl::context client_context(const std::optional<fs::path>& trusted_ca) {
        ssl::context context(ssl::context::tls_client);
        if (trusted_ca) context.load_verify_file(trusted_ca->string());
        return context;
    }

    // The deadline set here is still running when the TLS constructor starts its handshake, and so
    // bounds that as well. A connection that fails throws from the constructor, as no error code
    // is passed.
    void connect(beast::tcp_stream& tcp, std::uint16_t port) {
        tcp.expires_after(kClientTimeout);
        tcp.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void run() {
        // An io_context that has run out of work counts as stopped, and run() would return at once
        // without calling a handler. The restart makes it usable again for the next operation.
        io_.restart();
        io_.run();
    }

    // Runs the write to its end before the read starts. Both handlers capture locals by reference,
    // which holds because run() returns only after the pending operation has completed and before
    // those locals go away.
    template <class Stream>
    Reply exchange_on(Stream& stream, std::string_view raw_request, bool head_request) {
        Reply reply;
        beast::get_lowest_layer(stream).expires_after(kClientTimeout);
        asio::async_write(stream, asio::buffer(raw_request),
                          [&](beast::error_code ec, std::size_t) { reply.error = ec; });
        run();
        if (reply.error) return reply;
        http::response_parser<http::string_body> parser;
        // Lifts Beast's default limit on body size, which would turn a large answer into an error.
        parser.body_limit(boost::none);
        parser.skip(head_request);
        // The buffer is a member because a read may take in bytes beyond the current message. They
        // stay there for the next exchange, where a local buffer would lose them.
        http::async_read(stream, buffer_, parser, [&](beast::error_code ec, std::size_t) { reply.error = ec; });
        run();
        // The message is taken even after a failed read. That is how a test can see that a cut
        // answer delivered "abcd" and also ended in an error.
        const auto& message = parser.get();
        reply.status = message.result_int();
        for (const auto& field : message) {
            // name_string() gives the spelling as sent, which the comparison of "X-Zeta" and
            // "x-alpha" needs.
            reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        reply.body = message.body();
        return reply;
    }

    // The context and the TLS settings come before the stream, which is built from them and must
    // be destroyed before them.
    asio::io_context io_;
    ssl::context tls_;
    std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> stream_;
    beast::flat_buffer buffer_;
    beast::error_code handshake_error_;
};

// Finds the first header of that name, ignoring case. A missing header and an empty value both
// give "", so comparing with "" also serves as the check for absence.
std::string header_of(const Reply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers) {
        if (beast::iequals(key, name)) return value;
    }
    return {};
}

// The chunks of 5 and 6 bytes join to the 11 bytes of "hello world", with the framing gone from
// the recorded body. The route matches although the target carries a query, and the recorded
// target keeps that query.
TEST(TestServerTest, RouteAnswersAndRecordsTheRequestAsItArrived) {
    const auto server = TestServer::start_http();
    server->route("POST", "/v1/things", [](const RecordedRequest& request) {
        TestResponse response;
        response.status = 201;
        response.headers = {{"X-Zeta", "1"}, {"x-alpha", "2"}};
        response.body = "got " + request.body;
        return response;
    });

    Client client(server->port());
    const Reply reply = client.exchange(
        "POST /v1/things?limit=12 HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "X-Second: b\r\n"
        "x-first: a\r\n"
        "X-Dup: 1\r\n"
        "Transfer-Encoding: chunked\r\n"
        "x-dup: 2\r\n"
        "\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");

    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.status, 201u);
    // The server adds the length after the handler's own headers: "got " is 4 bytes and the body
    // 11, which makes 15.
    const HeaderList expected_response_headers = {{"X-Zeta", "1"}, {"x-alpha", "2"}, {"Content-Length", "15"}};
    EXPECT_EQ(reply.headers, expected_response_headers);
    EXPECT_EQ(reply.body, "got hello world");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/things?limit=12");
    // Order, spelling and the repeated name must all survive, so the list is compared whole. The
    // lookups further down ignore case, and for a repeated name they give the first value.
    const HeaderList expected_request_headers = {
        {"Host", "127.0.0.1"}, {"X-Second", "b"}, {"x-first", "a"},
        {"X-Dup", "1"},        {"Transfer-Encoding", "chunked"}, {"x-dup", "2"},
    };
    EXPECT_EQ(request.headers, expected_request_headers);
    EXPECT_EQ(request.body, "hello world");
    EXPECT_EQ(request.header("X-FIRST"), "a");
    EXPECT_EQ(request.header("x-dup"), "1");
    EXPECT_EQ(request.header_count("X-DUP"), 2u);
    EXPECT_EQ(request.header("X-Missing"), "");
    EXPECT_EQ(request.header_count("X-Missing"), 0u);
}

TEST(TestServerTest, RequestsThatNoRouteTakesGoToTheFallback) {
    const auto server = TestServer::start_http();
    server->route("GET", "/known", TestResponse::text("known"));

    Client client(server->port());
    // The path is known but not for this method, so it counts as unrouted. Until a fallback is
    // set, that means 404 with an empty body.
    const Reply other_method = client.exchange("DELETE /known HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(other_method.status, 404u);
    EXPECT_EQ(other_method.body, "");

    // The fallback is replaced while the client's connection is already open, and the next request
    // on it must see the change. The known route still wins over the fallback afterwards.
    server->set_fallback([](const RecordedRequest&) { return TestResponse::json("{}", 418); });
    const Reply other_path = client.get("/unknown");
    EXPECT_EQ(other_path.status, 418u);
    EXPECT_EQ(header_of(other_path, "Content-Type"), "application/json");
    EXPECT_EQ(client.get("/known?q=1").body, "known");
}

TEST(TestServerTest, AThrowingHandlerAnswers500AndIsRecorded) {
    const auto server = TestServer::start_http();
    server->route("GET", "/boom", [](const RecordedRequest&) -> TestResponse { throw std::runtime_error("broken"); });

    Client client(server->port());
    const Reply reply = client.get("/boom");
    EXPECT_EQ(reply.status, 500u);
    // The exact counts are checked before the second request, because that one goes to the same
    // throwing handler.
    EXPECT_EQ(server->handler_errors(), std::vector<std::string>{"broken"});
    EXPECT_EQ(server->requests().size(), 1u);
    // The connection survives the failure.
    EXPECT_EQ(client.get("/boom").status, 500u);
    EXPECT_EQ(server->connection_count(), 1u);
}

TEST(TestServerTest, RouteSequenceAnswersInTurnAndRepeatsTheLast) {
    const auto server = TestServer::start_http();
    server->route_sequence(
        "GET", "/poll", {TestResponse::text("first", 503), TestResponse::text("second"), TestResponse::text("last")});

    Client client(server->port());
    // Three answers are registered and four requests sent: the fourth shows that the last answer
    // repeats instead of running out.
    const std::pair<unsigned, std::string> expected[] = {{503, "first"}, {200, "second"}, {200, "last"}, {200, "last"}};
    for (const auto& [status, body] : expected) {
        const Reply reply = client.get("/poll");
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, body);
    }
}

TEST(TestServerTest, ServeBytesHonoursSingleRanges) {
    struct Case {
        const char* label;
        bool honour_range;
        const char* range;  // nullptr: no Range header
        unsigned status;
        const char* body;
        const char* content_range;
    };
    // The content has 10 bytes at positions 0 to 9, and both ends of a range are inclusive, so
    // "2-5" gives four bytes. "8-100" is clamped to 8-9, while 10 is the first position past the
    // end and gives 416 with the size alone. An empty content_range means that the header must be
    // missing.
    const Case cases[] = {
        {"no Range", true, nullptr, 200, "0123456789", ""},
        {"closed range", true, "bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"open range", true, "bytes=7-", 206, "789", "bytes 7-9/10"},
        {"last byte past the end is clamped", true, "bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"first byte past the end", true, "bytes=10-", 416, "", "bytes */10"},
        {"suffix form is not supported", true, "bytes=-3", 200, "0123456789", ""},
        {"reversed range is ignored", true, "bytes=5-2", 200, "0123456789", ""},
        {"Range ignored on request", false, "bytes=2-5", 200, "0123456789", ""},
    };
    const auto server = TestServer::start_http();
    server->serve_bytes("/honoured.bin", "0123456789");
    server->serve_bytes("/ignored.bin", "0123456789", false);

    Client client(server->port());
    for (const auto& c : cases) {
        // The range line brings its own line break, so that without a range the format below
        // yields just the blank line that ends the head.
        const std::string range = c.range ? fmt::format("Range: {}\r\n", c.range) : "";
        const Reply reply = client.exchange(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n{}\r\n",
                                                        c.honour_range ? "/honoured.bin" : "/ignored.bin", range));
        ASSERT_FALSE(reply.error) << c.label << ": " << reply.error.message();
        EXPECT_EQ(reply.status, c.status) << c.label;
        EXPECT_EQ(reply.body, c.body) << c.label;
        EXPECT_EQ(header_of(reply, "Content-Range"), c.content_range) << c.label;
    }

    // The answer announces the 10 bytes a GET would deliver but sends none of them.
    const Reply head = client.exchange("HEAD /honoured.bin HTTP/1.1\r\nHost: x\r\n\r\n", true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(header_of(head, "Content-Length"), "10");
    // Nothing followed the HEAD answer on the connection, or this would read it.
    EXPECT_EQ(client.get("/honoured.bin").body, "0123456789");
}

TEST(TestServerTest, BodiesArriveWholeWhenDrippedAndShortWhenCut) {
    struct Case {
        const char* label;
        HeaderList headers;
        std::optional<DripSpec> drip;
        std::optional<std::size_t> cut_after_bytes;
        std::string expected_body;
        bool expect_error;
    };
    const std::string body = "abcdefghij";
    // With a length, the cut after 4 of 10 bytes is an error because the announced length is not
    // reached. In chunks there is no length, and the error comes from the missing final chunk:
    // pieces of 2 bytes cut at 6 leave "abcdef".
    const Case cases[] = {
        {"dripped with a length", {}, DripSpec{3, std::chrono::milliseconds(5)}, std::nullopt, body, false},
        {"dripped in chunks", {{"Transfer-Encoding", "chunked"}}, DripSpec{4, std::chrono::milliseconds(5)},
         std::nullopt, body, false},
        {"cut with a length", {}, std::nullopt, 4, "abcd", true},
        {"cut in chunks", {{"Transfer-Encoding", "chunked"}}, DripSpec{2, std::chrono::milliseconds(0)}, 6, "abcdef",
         true},
    };
    for (const auto& c : cases) {
        const auto server = TestServer::start_http();
        TestResponse response = TestResponse::text(body);
        // A Transfer-Encoding header in the response is what selects chunked framing. Such an
        // answer must then carry no Content-Length, which is checked at the end of the loop.
        response.headers.insert(response.headers.end(), c.headers.begin(), c.headers.end());
        response.drip = c.drip;
        response.cut_after_bytes = c.cut_after_bytes;
        server->route("GET", "/file", response);

        Client client(server->port());
        const Reply reply = client.get("/file");
        EXPECT_EQ(reply.body, c.expected_body) << c.label;
        EXPECT_EQ(static_cast<bool>(reply.error), c.expect_error) << c.label << ": " << reply.error.message();
        if (!c.headers.empty()) {
            EXPECT_EQ(header_of(reply, "Content-Length"), "") << c.label;
        }
    }
}

TEST(TestServerTest, StallDelaysTheWholeAnswer) {
    constexpr auto kStall = std::chrono::milliseconds(300);
    const auto server = TestServer::start_http();
    TestResponse stalled = TestResponse::text("late");
    stalled.stall = kStall;
    server->route("GET", "/slow", stalled);

    Client client(server->port());
    // The clock starts after the client has connected, so the connection is not part of the
    // measured time. Only a lower bound is checked, which a slow machine cannot break.
    const auto started = std::chrono::steady_clock::now();
    const Reply reply = client.get("/slow");
    EXPECT_GE(std::chrono::steady_clock::now() - started, kStall);
    EXPECT_EQ(reply.body, "late");
}

TEST(TestServerTest, KeepAliveReusesOneConnectionUntilAResponseCloses) {
    const auto server = TestServer::start_http();
    server->route("GET", "/a", TestResponse::text("a"));
    TestResponse closing = TestResponse::text("bye");
    closing.close_after = true;
    server->route("GET", "/close", closing);

    Client client(server->port());
    EXPECT_EQ(client.get("/a").body, "a");
    EXPECT_EQ(client.get("/a").body, "a");
    EXPECT_EQ(server->connection_count(), 1u);
    EXPECT_EQ(server->requests().size(), 2u);

    const Reply bye = client.get("/close");
    EXPECT_EQ(bye.body, "bye");
    EXPECT_EQ(header_of(bye, "Connection"), "close");
    // The client keeps using its old connection and never reconnects, so a closed one shows up as
    // a write or read error.
    EXPECT_TRUE(client.get("/a").error) << "the server kept the connection open";

    server->clear_requests();
    EXPECT_TRUE(server->requests().empty());
}

TEST(TestServerTest, AnswersExpectContinueBeforeTheBodyArrives) {
    const auto server = TestServer::start_http();
    server->route("PUT", "/upload", [](const RecordedRequest& request) { return TestResponse::text(request.body); });

    Client client(server->port());
    // Only the head goes out, with 4 body bytes announced. Beast reads the 100 answer as a
    // complete message without a body. A server that waited for the body first would leave both
    // sides waiting until the client's timeout.
    const Reply interim = client.exchange(
        "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(interim.status, 100u);
    // These four bytes are the rest of the same request, not a new one. The real answer follows
    // them.
    const Reply final_reply = client.exchange("data");
    EXPECT_EQ(final_reply.status, 200u);
    EXPECT_EQ(final_reply.body, "data");
}

TEST(TestServerTest, RefusedPortRefusesConnections) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    // Uses a bare socket because the Client's constructor would throw here, whereas this call
    // hands back the error code to compare.
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), refused_port()), error);
    EXPECT_EQ(error, asio::error::connection_refused);
}

TEST(TestServerTest, HttpsWorksForClientsThatTrustTheTestAuthority) {
    const auto certs = TestCertificates::generate();
    // Compares pointers: repeated calls give the same shared set, so server and clients agree on
    // one authority.
    EXPECT_EQ(TestCertificates::generate(), certs);
    const auto server = TestServer::start_https(*certs);
    EXPECT_EQ(server->base_url(), fmt::format("https://localhost:{}", server->port()));
    server->route("GET", "/secure", TestResponse::json(R"({"ok":true})"));
    TestResponse cut = TestResponse::text("0123456789");
    cut.cut_after_bytes = 3;
    server->route("GET", "/cut", cut);

    Client trusting(server->port(), certs->ca_file());
    ASSERT_FALSE(trusting.handshake_error()) << trusting.handshake_error().message();
    const Reply reply = trusting.get("/secure");
    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.body, R"({"ok":true})");
    const Reply short_reply = trusting.get("/cut");
    EXPECT_TRUE(short_reply.error);
    EXPECT_EQ(short_reply.body, "012");

    // Passing nullopt still selects the TLS constructor, with an authority that trusts nobody.
    Client distrusting(server->port(), std::nullopt);
    EXPECT_TRUE(distrusting.handshake_error());
    // The two requests are those of the trusting client. The failed handshake left no request
    // behind.
    EXPECT_EQ(server->requests().size(), 2u);
}

}  // namespace
}  // namespace vorn::testing
