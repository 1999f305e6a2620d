/*
 * Runs the OAuth redirect listener on real loopback sockets and plays the browser against it. The
 * fixture binds the listeners on a free port and spawns one task per run on the runtime, while the
 * test thread talks to it through blocking sockets. The task's end comes back through a future, so
 * a test first reads the HTTP answer and then collects the outcome, once per run. Some tests run
 * the bare server task, which leaves its acceptors open; others run the full wait with cancel and
 * time limit, which closes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "microsoft/oauth/redirect_listener.h"
#include "microsoft/oauth/redirect_page.h"
#include "runtime/runtime.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Letters and digits only, so it stands in a query string without percent-encoding.
constexpr std::string_view kState = "c3RhdGVzdGF0ZXN0YXRlc3RhdGUxMjM0";

// The target goes in verbatim, so callers escape it themselves and can also send malformed ones
// such as ":ab/auth".
std::string redirect_request(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
}

// The code is not escaped here: a plus sign in it has to be passed as "%2B".
std::string good_target(std::string_view code) {
    return "/auth?code=" + std::string(code) + "&state=" + std::string(kState);
}

// A browser's side of one request: connects, sends, reads the answer until the server closes.
struct Browser {
    asio::io_context io;

    // The socket is tied to `io`, so it must not outlive this Browser. Nothing runs `io`, because
    // every call here is synchronous.
    tcp::socket connect(const tcp::endpoint& endpoint) {
        tcp::socket socket(io);
        socket.connect(endpoint);
        return socket;
    }

    // Blocks until the server closes, with no deadline of its own. Only an orderly close gives
    // eof; a reset gives another error and fails the test, though what had arrived is still
    // returned.
    static std::string read_answer(tcp::socket& socket) {
        std::string answer;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(answer), ec);
        EXPECT_EQ(ec, asio::error::eof) << ec.message();
        return answer;
    }

    std::string send(const tcp::endpoint& endpoint, std::string_view request) {
        auto socket = connect(endpoint);
        asio::write(socket, asio::buffer(request));
        return read_answer(socket);
    }

    // True only for an active refusal: a connection that succeeds or fails in some other way gives
    // false. The error_code overload keeps the refusal from throwing.
    bool refused(const tcp::endpoint& endpoint) {
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(endpoint, ec);
        return ec == asio::error::connection_refused;
    }
};

// Without a line break, find gives npos and the whole answer is returned, so a mismatch prints all
// of it.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Matching from the opening div to the end of the page means the message has to be the whole text
// of the last div, not just its ending.
bool shows(const std::string& answer, std::string_view message) {
    return answer.find("Connection: close\r\n") != std::string::npos &&
           answer.ends_with("<div>" + std::string(message) + "</div></div></body></html>");
}

// The listener serving on its own loopback port, as the sign-in runs it.
class RedirectListenerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which both endpoints then share. `v6` is filled
    // in even when there is no IPv6 listener, so tests look at `listeners->v6` before they use it.
    void SetUp() override {
        auto bound = bind_redirect_listeners(runtime.executor(), 0);
        ASSERT_TRUE(bound) << app_error_message(bound.error());
        listeners.emplace(std::move(*bound));
        v4 = tcp::endpoint(asio::ip::address_v4::loopback(), listeners->port);
        v6 = tcp::endpoint(asio::ip::address_v6::loopback(), listeners->port);
    }

    // Replaces the future of an earlier run, so that run's outcome has to be collected first.
    void run(asio::awaitable<Result<std::string>> task) {
        std::promise<Result<std::string>> done;
        result = done.get_future();
        runtime.spawn(testing::deliver_to(std::move(task), std::move(done)));
    }

    void serve() {
        // Points into the fixture's optional, so `listeners` must stay in place while the task
        // runs. Null means serving IPv4 alone.
        tcp::acceptor* second = listeners->v6 ? &*listeners->v6 : nullptr;
        run(oauth_redirect_server(listeners->v4, second, "/auth", std::string(kState)));
    }

    // Call it once per run, since get() leaves the future without a state to wait on. A task that
    // hangs becomes a test failure after the deadline instead of blocking the whole suite.
    Result<std::string> outcome() {
        if (result.wait_for(testing::kTaskDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "the listener did not finish";
            return fail(AppError::internal("hung"));
        }
        return result.get();
    }

    // A zero wait only takes a snapshot: timeout means that no result has been delivered yet.
    bool still_serving() { return result.wait_for(0s) == std::future_status::timeout; }

    Runtime runtime;
    std::optional<RedirectListeners> listeners;  // after the runtime: closed before it stops
    tcp::endpoint v4;
    tcp::endpoint v6;
    std::future<Result<std::string>> result;
    Browser browser;
};

TEST_F(RedirectListenerTest, StrayRequestsAreAnsweredUntilTheRedirectArrives) {
    serve();
    // The stale case below replaces the first three characters with "0ld" and keeps the other 29,
    // so length and tail still match and only the start gives it away.
    const std::string state(kState);
    const struct {
        const char* label;
        std::string request;
        const char* status;
        std::string_view message;
    } strays[] = {
        {"favicon", redirect_request("/favicon.ico"), "HTTP/1.1 404 Not Found", kRedirectNotFound},
        {"path in another case", redirect_request("/AUTH?state=" + state + "&code=x"), "HTTP/1.1 404 Not Found",
         kRedirectNotFound},
        {"no state", redirect_request("/auth?code=x"), "HTTP/1.1 400 Bad Request", kRedirectInvalidLink},
        {"stale state", redirect_request("/auth?code=x&state=0ld" + state.substr(3)), "HTTP/1.1 400 Bad Request",
         kRedirectInvalidLink},
        {"right state, nothing else", redirect_request("/auth?state=" + state), "HTTP/1.1 400 Bad Request",
         kRedirectBadRequest},
        {"no URL", redirect_request(":ab/auth"), "HTTP/1.1 400 Bad Request", kRedirectBadRequest},
        {"line that is only a method", "GET\r\n\r\n", "HTTP/1.1 404 Not Found", kRedirectNotFound},
    };
    // All strays go to the one task started above, so each also shows that the one before it did
    // not end the serving.
    for (const auto& c : strays) {
        const auto answer = browser.send(v4, c.request);
        EXPECT_EQ(status_line(answer), c.status) << c.label;
        EXPECT_TRUE(shows(answer, c.message)) << c.label << "\n" << answer;
        EXPECT_TRUE(still_serving()) << c.label;
    }

    const auto answer = browser.send(v4, redirect_request(good_target("M.C5_BAY.2.U.a%2Bb")));
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(shows(answer, kRedirectSignedIn)) << answer;
    EXPECT_NE(answer.find("#22C3F0"), std::string::npos);
    // The code comes back decoded: "a%2Bb" in the target is "a+b" here.
    EXPECT_EQ(outcome(), std::string("M.C5_BAY.2.U.a+b"));
}

TEST_F(RedirectListenerTest, ErrorRedirectsEndTheSignIn) {
    const std::string state(kState);
    const struct {
        const char* label;
        std::string target;
        AppError error;
    } cases[] = {
        {"consent denied", "/auth?error=access_denied&state=" + state, AppError::cancelled()},
        {"error with description",
         "/auth?error=invalid_request&error_description=AADSTS90014%3A+missing+field&state=" + state,
         AppError::microsoft("AADSTS90014: missing field")},
        {"error alone", "/auth?error=server_error&state=" + state, AppError::microsoft("server_error")},
        {"error beside a code", "/auth?code=abc&error=invalid_scope&state=" + state,
         AppError::microsoft("invalid_scope")},
    };
    for (const auto& c : cases) {
        // The same acceptors serve again in each round. That works because the previous task was
        // collected by outcome() and the server task leaves them open.
        serve();
        const auto answer = browser.send(v4, redirect_request(c.target));
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.label;
        EXPECT_TRUE(shows(answer, kRedirectFailed)) << c.label;
        // The description wins over the bare error name, and an error wins over a code beside it.
        // Decoding turns "%3A+" into a colon and a space.
        EXPECT_EQ(outcome(), fail(c.error)) << c.label;
    }
}

TEST_F(RedirectListenerTest, AHeadLargerThanTheLimitIsReadFromWhatArrived) {
    serve();
    std::string request = "GET " + good_target("big") + " HTTP/1.1\r\nX-Padding: ";
    // Pads the request to exactly kRedirectHeadLimit + 600 bytes. The text so far must be shorter
    // than that, or the unsigned subtraction would wrap around.
    request.append(kRedirectHeadLimit + 600 - request.size(), 'p');
    // No blank line and the connection stays open: only the limit ends the gathering at once.
    auto socket = browser.connect(v4);
    asio::write(socket, asio::buffer(request));
    // Closing a socket with unread input can send a reset, so the eof expected here also depends
    // on the 600 surplus bytes being taken in.
    const auto answer = Browser::read_answer(socket);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(outcome(), std::string("big"));
}

TEST_F(RedirectListenerTest, SilentAndVanishingClientsGetTheRootAnswerAndTheListenerGoesOn) {
    serve();
    {
        // Sends nothing and waits: answered once the read wait passes, as a request for "/".
        auto silent = browser.connect(v4);
        const auto answer = Browser::read_answer(silent);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found");
    }
    {
        // Closes at once: the answer goes into a closed connection without harm.
        auto gone = browser.connect(v4);
        gone.close();
    }
    {
        // Sends the redirect without the head's blank line and waits: read from what arrived.
        auto unfinished = browser.connect(v4);
        asio::write(unfinished, asio::buffer("GET " + good_target("late") + " HTTP/1.1\r\nHost: localhost\r\n"));
        const auto answer = Browser::read_answer(unfinished);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(outcome(), std::string("late"));
}

// Any local process can connect: one that resets its connection, or one that drips a byte now and
// then, must neither end the sign-in nor keep the browser's redirect waiting for long.
TEST_F(RedirectListenerTest, ResetAndDrippingClientsAreDroppedAndTheRedirectStillArrives) {
    serve();
    {
        auto socket = browser.connect(v4);
        asio::write(socket, asio::buffer(std::string_view("GET /au")));
        // Linger with a zero timeout makes close() drop the connection with a reset.
        socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();  // a reset, not an orderly end
    }
    EXPECT_EQ(status_line(browser.send(v4, redirect_request("/favicon.ico"))), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(still_serving());

    // One byte every 2 s would hold each read's own wait open forever.
    auto dripping = browser.connect(v4);
    // Shared between the test thread and the drip thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            boost::system::error_code ec;
            asio::write(dripping, asio::buffer(std::string_view("x")), ec);
            if (ec) return;
            // Two seconds in slices of 100 ms, so that `stop` is noticed soon and the join below
            // stays short.
            for (int t = 0; t < 20 && !stop; ++t) std::this_thread::sleep_for(100ms);
        }
    });
    // Gives the dripping connection time to be picked up first, so the redirect has to get past
    // it.
    std::this_thread::sleep_for(200ms);
    // The drip would last 80 s; the redirect gets through once the dripping head's time is up.
    EXPECT_EQ(status_line(browser.send(v4, redirect_request(good_target("through")))), "HTTP/1.1 200 OK");
    // The check above is an EXPECT so that this is reached even when it fails: destroying a thread
    // that was not joined terminates the program.
    stop = true;
    drip.join();
    EXPECT_EQ(outcome(), std::string("through"));
}

TEST_F(RedirectListenerTest, ListensOnIpv6LoopbackToo) {
    if (!listeners->v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
    serve();
    // Alternates between the families within one run: an answer on one must not stop the other
    // from accepting.
    EXPECT_EQ(status_line(browser.send(v6, redirect_request("/favicon.ico"))), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(browser.send(v4, redirect_request("/favicon.ico"))), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(browser.send(v6, redirect_request(good_target("six")))), "HTTP/1.1 200 OK");
    EXPECT_EQ(outcome(), std::string("six"));
}

TEST_F(RedirectListenerTest, ACancelDuringTheWaitEndsItAndClosesTheSockets) {
    CancelSignal cancel;
    run(await_sign_in_redirect(*listeners, "/auth", std::string(kState), cancel));
    // Served once: the wait is running.
    EXPECT_EQ(status_line(browser.send(v4, redirect_request("/favicon.ico"))), "HTTP/1.1 404 Not Found");
    cancel.fire();
    EXPECT_EQ(outcome(), fail(AppError::cancelled()));
    // The fixture still holds `listeners`, so a refusal here means the wait itself closed them,
    // and did so before its result was delivered.
    EXPECT_TRUE(browser.refused(v4));
    if (listeners->v6) {
        EXPECT_TRUE(browser.refused(v6));
    }
}

TEST_F(RedirectListenerTest, ACancelFiredBeforeTheWaitEndsItAtOnce) {
    CancelSignal cancel;
    cancel.fire();
    run(await_sign_in_redirect(*listeners, "/auth", std::string(kState), cancel));
    EXPECT_EQ(outcome(), fail(AppError::cancelled()));
    EXPECT_TRUE(browser.refused(v4));
}

TEST_F(RedirectListenerTest, TheWaitLimitEndsItAsATimedOutSignIn) {
    CancelSignal cancel;
    // Nobody connects or cancels, so only the 50 ms limit can end this wait.
    run(await_sign_in_redirect(*listeners, "/auth", std::string(kState), cancel, 50ms));
    EXPECT_EQ(outcome(), fail(AppError::microsoft("sign-in timed out")));
    EXPECT_TRUE(browser.refused(v4));
}

TEST_F(RedirectListenerTest, TheRedirectWinsTheRaceWithItsCode) {
    CancelSignal cancel;
    // Uses "/" as the path and puts the state before the code, so neither "/auth" nor the
    // parameter order is built in.
    run(await_sign_in_redirect(*listeners, "/", std::string(kState), cancel));
    const auto answer = browser.send(v4, redirect_request("/?state=" + std::string(kState) + "&code=root"));
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(outcome(), std::string("root"));
    cancel.fire();  // too late: changes nothing
    EXPECT_TRUE(browser.refused(v4));
}

TEST(RedirectListenerBind, ATakenPortOnEitherLoopbackIsAnIoError) {
    Runtime runtime;
    asio::io_context io;
    // This constructor binds and listens at once; port 0 takes a free one, which is then asked for
    // again.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto bound = bind_redirect_listeners(runtime.executor(), taken.local_endpoint().port());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, ErrorKind::Io);
    EXPECT_TRUE(app_error_message(bound.error()).starts_with("File error: ")) << app_error_message(bound.error());

    // Another process on [::1] would get the browser's redirect, code and all.
    boost::system::error_code ec;
    tcp::acceptor taken6(io);
    taken6.open(tcp::v6(), ec);
    // Each step runs only if the one before it succeeded, so `ec` keeps the first failure for the
    // skip below.
    if (!ec) taken6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    if (!ec) taken6.listen(1, ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // IPv4 alone is not accepted as a fallback when the IPv6 port is taken: the whole bind fails.
    auto refused = bind_redirect_listeners(runtime.executor(), taken6.local_endpoint().port());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vorn
