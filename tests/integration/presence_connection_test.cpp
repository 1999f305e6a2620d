/*
 * Runs presence_connection_loop against a loopback WebSocket service and a loopback HTTP server,
 * and compares the connection events it reports with exact expected lists. A test usually signs
 * in, scripts how the service treats successive connections, adjusts the context and then starts
 * the loop, in that order, because the loop works on a copy of the context. The loop runs on the
 * runtime while the test thread waits for what the service and the recording shell have seen.
 * Dropping the sender closes the loop's channel and so ends it; some tests keep the sender to show
 * that the loop ends by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "api/keychain.h"
#include "api/session.h"
#include "presence/friend_events.h"
#include "presence/presence_connection.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/signed_in_fixture.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/ws_test_server.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::WsConnectionScript;
using testing::WsStep;
using namespace std::chrono_literals;

// Real time, not FastClock's: the upper bound of a single wait for the loop or the service. It has
// to stay well above the limits the tests shorten to 50 or 200 ms.
constexpr auto kWait = 20s;

// Waits a millisecond for every requested wait, except the idle timer, which waits as long as
// the test says; every request is recorded.
class FastClock final : public PresenceClock {
public:
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
        {
            // The lock ends with this block, before the co_await: a mutex must not stay held while
            // the coroutine is suspended, as it may resume on another thread and requested() would
            // block meanwhile.
            std::lock_guard lock(lock_);
            requested_.push_back(duration);
        }
        // The idle timer is recognised by its duration alone, so a retry wait of exactly that
        // length would be taken for it. With the largest jitter the retry waits go from 17.25 s to
        // 33.25 s and miss its 30 s.
        co_await sleep_for(duration == kPresenceIdlePing ? idle.load() : std::chrono::milliseconds(1));
    }
    std::vector<std::chrono::milliseconds> requested() const {
        std::lock_guard lock(lock_);
        return requested_;
    }
    // Ten minutes is far beyond kWait, so no idle ping disturbs a test that does not lower this.
    // Atomic, because the test thread sets it and the loop's thread reads it.
    std::atomic<std::chrono::milliseconds> idle{std::chrono::milliseconds(600'000)};

private:
    mutable std::mutex lock_;
    std::vector<std::chrono::milliseconds> requested_;
};

class PresenceConnection : public testing::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        client = st->api.get();
        context.events = &shell;
        context.clock = clock;
        // Returns the top of the range instead of a random number, which makes each retry wait
        // predictable, and notes the bound it was asked for. The copy of the context made by
        // start() still writes into this fixture, so the fixture has to outlive the loop.
        context.uniform = [this](std::uint64_t max) {
            std::lock_guard lock(jitter_lock);
            jitter_bounds.push_back(max);
            return max;
        };
        context.show_toast = [this](const WsEvent& event) {
            // Noted among the page events, to show that it comes first.
            shell.emit("test://toast", OrderedJson(event.kind.index()));
        };
    }

    // Stops a loop that a test left running, since it uses the shell, the client and the jitter
    // members of this fixture. The future is invalid when the test never called start(), and then
    // there is nothing to wait for.
    void TearDown() override {
        sender.reset();
        if (finished.valid()) {
            EXPECT_EQ(finished.wait_for(kWait), std::future_status::ready) << "task never ended";
        }
    }

    // Gives each run its own channel and future, so a test may start a second loop once the first
    // has ended. Later changes to context do not reach a running loop, while last_presence is
    // shared with it.
    void start(std::string url) {
        auto [s, receiver] = make_presence_outbox(runtime.executor());
        sender = std::move(s);
        std::promise<void> done;
        finished = done.get_future();
        // The lambda captures nothing and takes what it needs as parameters: those are kept in the
        // coroutine frame, whereas captures would be gone with the temporary closure at the first
        // suspension. The client alone goes in by reference and belongs to the state.
        runtime.spawn([](PresenceContext ctx, std::string url, ApiClient& api, PresenceReceiver r,
                         std::shared_ptr<LastPresence> last, std::promise<void> p) -> boost::asio::awaitable<void> {
            auto loop = presence_connection_loop(std::move(ctx), std::move(url), api, std::move(r), std::move(last));
            co_await std::move(loop);
            p.set_value();
        }(context, std::move(url), *client, std::move(receiver), last_presence, std::move(done)));
    }

    // Only waits and does not stop the loop. Where the sender is still held, a true answer means
    // that the loop ended of its own accord.
    bool ended() { return finished.wait_for(kWait) == std::future_status::ready; }

    // The payloads as JSON text in the order they were recorded. The comparison is by text, so the
    // order of the keys counts too.
    std::vector<std::string> connection_events() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : shell.events()) {
            if (name == kFriendsConnectionEvent) out.push_back(payload.dump());
        }
        return out;
    }

    // The loop keeps retrying after the scripted part, so further events may follow at any moment;
    // cutting the list makes the comparison stable. A list shorter than count is not padded and so
    // fails the comparison.
    std::vector<std::string> first_connection_events(std::size_t count) const {
        auto all = connection_events();
        all.resize(std::min(all.size(), count));
        return all;
    }

    // Names of all events, for tests about the order between connection events and others.
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : shell.events()) out.push_back(name);
        return out;
    }

    // Counted within what wait_until hands over: the shell's own lock is held then.
    static std::size_t count_in(const std::vector<std::pair<std::string, OrderedJson>>& seen, std::string_view name) {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == name; }));
    }

    // Asks for at least count events, because the loop may record more before this thread gets to
    // look.
    bool wait_for_connection_events(std::size_t count) {
        return shell.wait_until([&](const auto& seen, int) { return count_in(seen, kFriendsConnectionEvent) >= count; },
                                kWait);
    }

    std::size_t count_of(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& [event, payload] : shell.events()) n += event == name;
        return n;
    }

    std::unique_ptr<testing::WsTestServer> ws = testing::WsTestServer::start_plain();
    ApiClient* client = nullptr;  // the state's
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>();
    std::mutex jitter_lock;
    std::vector<std::uint64_t> jitter_bounds;
    // Copied by start(), so a test sets its limits and its certificate file before that call.
    PresenceContext context;
    std::shared_ptr<LastPresence> last_presence = std::make_shared<LastPresence>();
    std::unique_ptr<PresenceSender> sender;
    std::future<void> finished;
};

// These texts repeat the payload exactly. An offline event with a null retry_in_secs is the final
// one, while a number announces another attempt after that many seconds.
const std::string kConnecting = R"({"state":"connecting","retry_in_secs":null})";
const std::string kOnline = R"({"state":"online","retry_in_secs":null})";
const std::string kOfflineEnd = R"({"state":"offline","retry_in_secs":null})";
// Doubled braces are literal ones for fmt, so offline(4) gives
// {"state":"offline","retry_in_secs":4}.
std::string offline(int secs) { return fmt::format(R"({{"state":"offline","retry_in_secs":{}}})", secs); }

// There is no sign_in() here, and the sender is still held, so the end comes from the absent
// session. "connecting" is reported even so, before the loop finds that it has no token to send.
TEST_F(PresenceConnection, WithoutASessionItEndsBeforeConnecting) {
    start(ws->url());
    ASSERT_TRUE(ended());
    EXPECT_EQ(connection_events(), (std::vector<std::string>{kConnecting, kOfflineEnd}));
    EXPECT_EQ(ws->connection_count(), 0u);
}

TEST_F(PresenceConnection, TheUpgradeCarriesOnlyTheHandshakeAndTheTokenThenTheStoredPresence) {
    sign_in();
    last_presence->message = R"({"server":null,"status":"away","type":"presence"})";
    start(ws->url("/ws?v=1"));
    // Queued while the attempt is under way: sent after the stored one.
    sender->send(R"({"server":null,"status":"online","type":"presence"})");
    ASSERT_TRUE(ws->wait_until([&] { auto f = ws->frames(); return !f.empty() && f[0].size() >= 2; }, kWait));
    EXPECT_EQ(ws->frames()[0], (std::vector<std::string>{R"({"server":null,"status":"away","type":"presence"})",
                                                          R"({"server":null,"status":"online","type":"presence"})"}));
    // Names are lowered and sorted, as neither case nor order matters in HTTP headers. The whole
    // list is compared, so one additional header, such as a user agent, fails the test.
    const auto upgrade = ws->upgrades().at(0);
    EXPECT_EQ(upgrade.target, "/ws?v=1");
    std::vector<std::string> names;
    for (const auto& [name, value] : upgrade.headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "connection", "host", "sec-websocket-key",
                                               "sec-websocket-version", "upgrade"}));
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(upgrade.header("Host"), ws->url("").substr(5));
    EXPECT_EQ(connection_events(), (std::vector<std::string>{kConnecting, kOnline}));
}

TEST_F(PresenceConnection, OverTlsTheTestAuthorityIsTrustedAndNothingElse) {
    auto certs = testing::TestCertificates::generate();
    auto secure = testing::WsTestServer::start_tls(*certs);
    sign_in();

    // Without the authority the certificate does not check out: the attempt fails like any other.
    start(secure->url());
    ASSERT_TRUE(wait_for_connection_events(2));
    EXPECT_EQ(connection_events()[1], offline(1));
    // The first loop has to be over before the second start(), which replaces both the sender and
    // the future that TearDown would wait on.
    sender.reset();
    ASSERT_TRUE(ended());

    // Takes effect because the next start() copies the context again. The stored message need not
    // be JSON: its arrival shows that the TLS and WebSocket handshakes went through.
    context.test_ca_file = certs->ca_file().string();
    last_presence->message = "hello";
    start(secure->url());
    ASSERT_TRUE(secure->wait_until([&] { auto f = secure->frames(); return !f.empty() && !f[0].empty(); }, kWait));
    EXPECT_EQ(secure->frames()[0][0], "hello");
}

TEST_F(PresenceConnection, AnUnreachableServiceIsRetriedWithGrowingDelaysAndJitter) {
    sign_in();
    start("ws://127.0.0.1:" + std::to_string(testing::refused_port()) + "/ws");
    // Nine attempts with two events each, "connecting" and "offline", which is enough to see the
    // delay double from 1 to 32 and then stay at 60 instead of reaching 64.
    ASSERT_TRUE(wait_for_connection_events(18));
    sender.reset();
    ASSERT_TRUE(ended());
    const auto events = connection_events();
    const int delays[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(events[2 * i], kConnecting) << i;
        EXPECT_EQ(events[2 * i + 1], offline(delays[i])) << i;
    }
    // The jitter source returns its upper bound, so each wait is the delay plus the largest jitter.
    const std::vector<std::uint64_t> bounds(jitter_bounds.begin(), jitter_bounds.begin() + 7);
    EXPECT_EQ(bounds, (std::vector<std::uint64_t>{250, 500, 1000, 1250, 1250, 1250, 1250}));
    // No connection ever opens here, so the idle timer is not among the first waits. The fourth is
    // 8000 + 1250 = 9250 ms.
    const auto waits = clock->requested();
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ(waits[0], 1250ms);
    EXPECT_EQ(waits[1], 2500ms);
    EXPECT_EQ(waits[2], 5000ms);
    EXPECT_EQ(waits[3], 9250ms);
    EXPECT_TRUE(server->requests().empty()) << "no session check without a refused token";
}

TEST_F(PresenceConnection, AnAcceptedConnectionResetsTheDelay) {
    sign_in();
    // Each entry serves one connection: an HTTP status that refuses the upgrade, or 0 to accept
    // it, then whether the handshake goes unanswered, then the steps after it. The two refusals
    // give delays of 1 and 2; the third connection is accepted before it drops, so its delay is 1
    // again and not 4.
    ws->script({{500, false, {}}, {403, false, {}}, {0, false, {WsStep::drop()}}, {500, false, {}}});
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(8));
    const auto events = connection_events();
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 8),
              (std::vector<std::string>{kConnecting, offline(1), kConnecting, offline(2), kConnecting, kOnline,
                                        offline(1), kConnecting}));
    EXPECT_TRUE(server->requests().empty()) << "403 and 500 need no session check";
}

TEST_F(PresenceConnection, ARefusedTokenIsCheckedAndARefreshThatWorksLeadsToAnotherAttempt) {
    sign_in();
    // The first check is refused, which sets off the refresh; a later one would succeed with the
    // new token. The refused upgrade alone does not sign the user out.
    server->route_sequence("GET", "/v1/me",
                         {TestResponse::json(R"({"code":"invalid_token"})", 401),
                          TestResponse::json(R"({"id":"u1","email":"a@b","display_name":"Ann"})")});
    server->route("POST", "/v1/auth/refresh",
                TestResponse::json(R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600})"));
    ws->script({{401, false, {}}, {0, false, {}}});
    start(ws->url());
    ASSERT_TRUE(ws->wait_until([&] { return ws->upgrades().size() >= 2; }, kWait));
    EXPECT_EQ(ws->upgrades()[1].header("Authorization"), "Bearer access-2");
    ASSERT_TRUE(wait_for_connection_events(4));
    // Even with a fresh token the loop goes through the ordinary first wait before it connects
    // again.
    EXPECT_EQ(connection_events()[1], offline(1));
    std::vector<std::string> targets;
    for (const auto& r : server->requests()) targets.push_back(r.method + " " + r.target);
    // Only the first two requests are fixed, the check and then the refresh; what may follow them
    // is left open.
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0], "GET /v1/me");
    EXPECT_EQ(targets[1], "POST /v1/auth/refresh");
}

TEST_F(PresenceConnection, ARefusedTokenWhoseRefreshIsRefusedEndsTheTask) {
    sign_in();
    server->route("GET", "/v1/me", TestResponse::json(R"({"code":"invalid_token"})", 401));
    server->route("POST", "/v1/auth/refresh", TestResponse::json(R"({"code":"invalid_token"})", 401));
    // Here the refusal arrives as a close code on an accepted connection, not as a 401 to the
    // upgrade as in the test before; both lead to the session check. With the refresh refused as
    // well, the last event carries no retry.
    ws->script({{0, false, {WsStep::close(kCloseCodeSessionCheck)}}});
    start(ws->url());
    ASSERT_TRUE(ended());
    EXPECT_EQ(connection_events(), (std::vector<std::string>{kConnecting, kOnline, kOfflineEnd}));
    EXPECT_EQ(count_of("auth://signed-out"), 1u);
}

TEST_F(PresenceConnection, AnOrdinaryCloseGoesStraightToTheWait) {
    sign_in();
    ws->script({{0, false, {WsStep::close(1000)}}, {0, false, {WsStep::close(0)}}, {500, false, {}}});
    start(ws->url());
    // The seventh event is the third attempt's "connecting", which shows that the second wait is
    // over. Both delays are 1 because each of the two connections had been accepted.
    ASSERT_TRUE(wait_for_connection_events(7));
    EXPECT_EQ(first_connection_events(6),
              (std::vector<std::string>{kConnecting, kOnline, offline(1), kConnecting, kOnline, offline(1)}));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PresenceConnection, AServiceThatClosesButKeepsTcpOpenIsLeftAllTheSame) {
    sign_in();
    // Bounds how long the loop waits for a closing service to end TCP. This service does not end
    // it, so without the limit the loop would hang on the first connection. The session check
    // succeeds here, so even the first close is followed by an ordinary retry.
    context.close_limit = 50ms;
    server->route("GET", "/v1/me", TestResponse::json(R"({"id":"u1","email":"a@b","display_name":"Ann"})"));
    ws->script({{0, false, {WsStep::close_keeping_tcp(kCloseCodeSessionCheck)}},
                {0, false, {WsStep::close_keeping_tcp(1000)}},
                {500, false, {}}});
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(7)) << ::testing::PrintToString(connection_events());
    EXPECT_EQ(first_connection_events(6),
              (std::vector<std::string>{kConnecting, kOnline, offline(1), kConnecting, kOnline, offline(1)}));
    std::vector<std::string> targets;
    for (const auto& r : server->requests()) targets.push_back(r.method + " " + r.target);
    EXPECT_EQ(targets, std::vector<std::string>{"GET /v1/me"}) << "the session check after 4401 only";
}

TEST_F(PresenceConnection, AServiceThatFallsSilentIsLeft) {
    sign_in();
    // The service accepts and then sends nothing. The idle ping is still ten minutes off, so it is
    // this read limit that makes the loop leave and report offline(1).
    context.idle_read_limit = 200ms;
    ws->script({{0, false, {}}, {500, false, {}}});
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(4));
    EXPECT_EQ(first_connection_events(4), (std::vector<std::string>{kConnecting, kOnline, offline(1), kConnecting}));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PresenceConnection, ARevokedSessionSignsOutLocallyAndEnds) {
    sign_in();
    ws->script({{0, false, {WsStep::send(R"({"type":"session_revoked"})")}}});
    start(ws->url());
    ASSERT_TRUE(ended());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"friends://connection", "friends://connection",
                                                       "auth://signed-out", "friends://connection"}));
    EXPECT_EQ(connection_events().back(), kOfflineEnd);
    auto entry = keychain_get(&credentials, "vorn-session");
    // Two layers: the read itself must succeed, and it must find no entry. A keychain that could
    // not be read would fail the first check rather than pass for an empty one.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->has_value());
    EXPECT_FALSE(client->session.has_value());
}

TEST_F(PresenceConnection, ReadableEventsGoToTheNotificationThenThePageAndTheRestIsIgnored) {
    sign_in();
    // The first three frames are unreadable: no JSON, text after the object, and a type with a
    // capital letter. The other four are readable; pong and error reach only the notification,
    // presence and invite also the page.
    ws->script({{0, false,
                 {WsStep::send("not json"), WsStep::send(R"({"type":"pong"} trailing)"),
                  WsStep::send(R"({"type":"Presence","user_id":"u1","status":"online"})"),
                  WsStep::send(R"({"type":"pong"})"), WsStep::send(R"({"type":"error","code":"x"})"),
                  WsStep::send(R"({"type":"presence","user_id":"u1","status":"offline","last_seen":"t0"})"),
                  WsStep::send(R"({"type":"invite","from":{"user_id":"u2","display_name":"Alex"},"server":"s.example"})")}}});
    start(ws->url());
    // The invite is the last frame and its page event the last one expected, so a second page
    // event means that everything before it has been recorded.
    ASSERT_TRUE(shell.wait_until([&](const auto& seen, int) { return count_in(seen, kFriendsEventName) >= 2; }, kWait));
    std::vector<std::string> seen;
    for (const auto& [name, payload] : shell.events()) {
        if (name != kFriendsConnectionEvent) seen.push_back(name + " " + payload.dump());
    }
    // The toast numbers are event.kind.index(). The page gets a reshaped event: last_seen "t0"
    // becomes since, the sender's user_id becomes id, and fields the service left out appear as
    // null.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "test://toast 7",
                        "test://toast 8",
                        "test://toast 1",
                        R"(friends://event {"presence":{"server":null,"since":"t0","status":"offline"},"type":"presence","user_id":"u1"})",
                        "test://toast 5",
                        R"(friends://event {"from":{"avatar_url":null,"display_name":"Alex","id":"u2","minecraft_name":null,"minecraft_uuid":null},"server":"s.example","type":"invite"})",
                    }));
    EXPECT_EQ(ws->connection_count(), 1u) << "unreadable frames leave the connection as it is";
}

TEST_F(PresenceConnection, ThirtyQuietSecondsSendOnePing) {
    sign_in();
    // The clock serves the idle wait in 50 ms, so the ping comes at once. No presence is stored,
    // which is why the ping is the first frame.
    clock->idle = 50ms;
    start(ws->url());
    ASSERT_TRUE(ws->wait_until([&] { auto f = ws->frames(); return !f.empty() && !f[0].empty(); }, kWait));
    EXPECT_EQ(ws->frames()[0][0], R"({"type":"ping"})");
    // The recorded request is what proves the thirty seconds, since the wait itself was cut short.
    const auto waits = clock->requested();
    EXPECT_TRUE(std::find(waits.begin(), waits.end(), 30'000ms) != waits.end());
}

TEST_F(PresenceConnection, AClosedChannelEndsTheTaskWithoutAnotherEvent) {
    sign_in();
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(2));
    // The connection is online and healthy, so only the closed channel can end the loop. Unlike a
    // lost session, this adds no final "offline".
    sender.reset();
    ASSERT_TRUE(ended());
    EXPECT_EQ(connection_events(), (std::vector<std::string>{kConnecting, kOnline}));
}

TEST_F(PresenceConnection, AnOversizedMessageLeavesTheConnection) {
    sign_in();
    // Valid JSON, so only its size can be the cause: the x characters alone fill the limit and the
    // text around them goes past it. An unreadable frame of ordinary size would have left the
    // connection open.
    std::string huge = R"({"type":"error","code":")" + std::string(kPresenceMaxMessageBytes, 'x') + R"("})";
    ws->script({{0, false, {WsStep::send(huge)}}, {500, false, {}}});
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(3));
    EXPECT_EQ(first_connection_events(3),
              (std::vector<std::string>{kConnecting, kOnline, offline(1)}));
}

TEST_F(PresenceConnection, APeerThatNeverAnswersTheHandshakeIsGivenUpOn) {
    sign_in();
    // The service takes TCP but leaves the upgrade unanswered, so only this limit ends the
    // attempt. It counts as an ordinary failure, with offline(1) and another try.
    context.connect_limit = 200ms;
    ws->script({{0, true, {}}});
    start(ws->url());
    ASSERT_TRUE(wait_for_connection_events(4));
    EXPECT_EQ(first_connection_events(3),
              (std::vector<std::string>{kConnecting, offline(1), kConnecting}));
}

}  // namespace
}  // namespace vorn
