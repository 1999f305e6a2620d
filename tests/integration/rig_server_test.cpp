/*
 * Integration tests that run a host process with serving switched on and talk to it over loopback,
 * as a browser page would. Each test starts its own host and cuts the port and token out of the
 * page URL; plain HTTP requests need the port, while the WebSocket handshake also carries the
 * token. Over the socket, JSON calls go out with an id, and replies with that id share the stream
 * with events, so a reader has to tell the two apart. Reads block, so a test must only wait for
 * messages it has caused to be sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

struct PageAddress {
    std::string port;
    std::string token;
};

PageAddress split(const std::string& url) {
    // http://127.0.0.1:PORT/index.html#vorn-token=TOKEN
    auto host_start = url.find("127.0.0.1:") + 10;
    auto port_end = url.find('/', host_start);
    return {url.substr(host_start, port_end - host_start), url.substr(url.find("vorn-token=") + 11)};
}

// A page's side of the rig's socket.
class RigClient {
public:
    // Connects and shakes hands before returning, so a constructed client is ready to use. A
    // refused handshake throws out of the constructor, which is how a bad token shows up.
    RigClient(const PageAddress& address, const std::string& token) : ws_(io_) {
        tcp::resolver resolver(io_);
        boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", address.port));
        ws_.handshake("127.0.0.1:" + address.port, "/__vorn_ws?token=" + token);
    }
    void send(const json& message) { send_text(message.dump()); }
    // Sends the text untouched, for messages that a json value could not represent.
    void send_text(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
    // Blocks until one whole message arrives, be it a reply or an event, and throws if the
    // connection ends first.
    json receive() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

private:
    // Must stay declared before ws_, which is built on it and has to be destroyed first.
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

json emit_call(int id, const std::string& event, int payload) {
    return {{"id", id}, {"cmd", "__rig_emit"}, {"args", {{"event", event}, {"payload", payload}}}};
}

// Opens a new connection for each request; 11 means HTTP/1.1. An error status such as 404 is
// returned like any other response, while a network failure throws.
http::response<http::string_body> get(const PageAddress& address, const std::string& target) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    tcp::resolver resolver(io);
    stream.connect(resolver.resolve("127.0.0.1", address.port));
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
}

TEST(RigServer, ServesThePageWithItsBridgeAndPolicy) {
    testing::TempDir home;
    testing::HostProcess host({.home = home.path(), .serve = true});
    // Stops the test here if the URL has another shape, because split relies on this prefix.
    ASSERT_TRUE(host.page_url().starts_with("http://127.0.0.1:"));
    auto address = split(host.page_url());

    auto index = get(address, "/index.html");
    EXPECT_EQ(index.result_int(), 200);
    EXPECT_NE(index.body().find("<script src=\"/__vorn_rig.js\"></script>"), std::string::npos);
    EXPECT_EQ(index.body().find(address.token), std::string::npos);  // the token never travels with the page
    // A missing header reads as an empty string, so its absence fails this check too.
    EXPECT_NE(std::string(index["Content-Security-Policy"]).find("'nonce-"), std::string::npos);
    EXPECT_EQ(get(address, "/__vorn_rig.js").result_int(), 200);
    EXPECT_EQ(get(address, "/missing.js").result_int(), 404);
}

TEST(RigServer, SocketCarriesCallsAndEventsOnlyWithTheToken) {
    testing::TempDir home;
    testing::HostProcess host({.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}, .serve = true});
    auto address = split(host.page_url());

    EXPECT_THROW(RigClient(address, "wrong"), beast::system_error);

    RigClient page(address, address.token);
    page.send({{"id", 1}, {"cmd", "app_info"}, {"args", json::object()}});
    auto info = page.receive();
    EXPECT_EQ(info["id"], 1);
    EXPECT_TRUE(info["ok"].get<bool>());
    EXPECT_TRUE(info["value"]["mock"].get<bool>());

    page.send({{"id", 2}, {"cmd", "nope"}});
    auto refused = page.receive();
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], "Command nope not found");

    page.send({{"id", 3}, {"op", "window.minimize"}});
    EXPECT_TRUE(page.receive()["ok"].get<bool>());
    page.send({{"id", 4}, {"op", "path.read"}});
    EXPECT_FALSE(page.receive()["ok"].get<bool>());

    page.send({{"id", 5}, {"cmd", "__rig_emit"}, {"args", {{"event", "app://navigate"}, {"payload", "friends"}}}});
    // The call brings back both a reply and the event itself, and the test accepts them in either
    // order by picking the one with an "event" key.
    json first = page.receive();
    json second = page.receive();
    json event = first.contains("event") ? first : second;
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(event, (json{{"event", "app://navigate"}, {"payload", "friends"}}));
    EXPECT_EQ(host.finish(), 0);
}

TEST(RigServer, ArgumentsReachTheCommandAsThePageWroteThem) {
    testing::TempDir home;
    testing::HostProcess host({.home = home.path(), .serve = true});
    auto address = split(host.page_url());
    RigClient page(address, address.token);

    // Sent as raw text because a json object holds one value per key, so building this message
    // through send would drop the duplicate before it reached the host.
    page.send_text(R"({"id":1,"cmd":"settings_set","args":{"settings":{"ui_scale":110,"ui_scale":120}}})");
    json twice = page.receive();
    EXPECT_FALSE(twice["ok"].get<bool>()) << twice.dump();
    EXPECT_NE(twice["value"].get<std::string>().find("duplicate field `ui_scale`"), std::string::npos) << twice.dump();

    page.send_text(R"({"id":2,"cmd":"settings_set","args":{"settings":{"ui_scale":110}}})");
    json once = page.receive();
    EXPECT_TRUE(once["ok"].get<bool>()) << once.dump();
    EXPECT_EQ(once["value"]["ui_scale"], 110);
    EXPECT_EQ(host.finish(), 0);
}

// A page may open its socket at any moment, also while the host sends events to the pages
// already there: it hears what is sent after its handshake, and the host lives on.
TEST(RigServer, PagesComeAndGoWhileAnotherMakesTheHostEmit) {
    constexpr int kPages = 300;
    // Pages 0, 10, 20 up to 290 stay to listen, 30 in all. kPages should remain a multiple of
    // this, as the final check divides exactly: 305 pages would give 31 listeners against an
    // expected 30.
    constexpr int kHeardEvery = 10;  // the other pages leave right after their handshake
    constexpr int kEmitsInFlight = 8;
    testing::TempDir home;
    testing::HostProcess host({.home = home.path(), .serve = true});
    auto address = split(host.page_url());

    RigClient emitter(address, address.token);
    emitter.send(emit_call(1, "rig://tick", 1));
    // Skips events until the reply to call 1 arrives, so the emitter is known to work before its
    // thread takes it over.
    while (!emitter.receive().contains("id")) {
    }
    std::atomic<bool> churning{true};
    // Written only by the thread and read only after join, so it needs no lock.
    std::string emitter_failure;
    std::thread emitting([&] {
        // An exception leaving a thread function would terminate the whole test program, so it is
        // kept as text and checked at the end.
        try {
            int id = 1;
            while (churning) {
                for (int i = 0; i < kEmitsInFlight; ++i) {
                    ++id;
                    emitter.send(emit_call(id, "rig://tick", id));
                }
                // Counts replies only and discards events, so each batch of 8 is fully answered
                // before the next starts or the loop ends. This bounds the calls outstanding.
                for (int replies = 0; replies < kEmitsInFlight;) {
                    if (emitter.receive().contains("id")) ++replies;
                }
            }
        } catch (const std::exception& e) {
            emitter_failure = e.what();
        }
    });

    std::string pages_failure;
    int pages_heard = 0;
    // Catching here makes sure the join below is reached; destroying a thread that is still
    // joinable would terminate the program.
    try {
        for (int n = 0; n < kPages; ++n) {
            RigClient page(address, address.token);
            if (n % kHeardEvery != 0) continue;
            // The host reads a page's call only after its handshake, so the event the page asks
            // for is sent after it; the other page's ticks go on after that one too.
            page.send(emit_call(1, "rig://joined", n));
            const json joined{{"event", "rig://joined"}, {"payload", n}};
            // Ticks and the reply to this page's own call may come first and are dropped. The
            // payload n ties the match to this page's event.
            while (page.receive() != joined) {
            }
            // Replies have no "event" key, so value falls back to an empty string and they are
            // skipped.
            while (page.receive().value("event", "") != "rig://tick") {
            }
            ++pages_heard;
        }
    } catch (const std::exception& e) {
        pages_failure = e.what();
    }
    // Cleared only after the page loop, whose listeners wait for ticks, and before join, which
    // would otherwise never return.
    churning = false;
    emitting.join();

    EXPECT_EQ(pages_failure, "");
    EXPECT_EQ(emitter_failure, "");
    EXPECT_EQ(pages_heard, kPages / kHeardEvery);
    EXPECT_EQ(host.finish(), 0) << "a status over 128 is the signal that ended the host, plus 128";
}

}  // namespace
}  // namespace vorn
