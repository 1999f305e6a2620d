// Starting and stopping the presence task the way sign-in and sign-out do, against a loopback
// service: after a stop the page hears nothing more from the task, whatever it was doing.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/session.h"
#include "app/app_state.h"
#include "presence/presence_handle.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/signed_in_fixture.h"
#include "support/test_server.h"
#include "support/ws_test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::WsConnectionScript;
using namespace std::chrono_literals;

// Waits shorter than `held_from` pass at once; longer ones last until the task is stopped, so
// that the stop finds the task in the state it has reached.
class HoldingClock final : public PresenceClock {
public:
    explicit HoldingClock(std::chrono::milliseconds held_from) : held_from_(held_from) {}
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
        co_await sleep_for(duration < held_from_ ? std::chrono::milliseconds(1) : std::chrono::milliseconds(24h));
    }

private:
    std::chrono::milliseconds held_from_;
};

const std::string kConnecting = R"(friends://connection {"state":"connecting","retry_in_secs":null})";
const std::string kOnline = R"(friends://connection {"state":"online","retry_in_secs":null})";
const std::string kOfflineRetry = R"(friends://connection {"state":"offline","retry_in_secs":1})";

class PresenceHandleStop : public testing::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        st->env.ws_url = ws->url();
        st->presence.context.events = &shell;
        st->presence.context.uniform = [](std::uint64_t) -> std::uint64_t { return 0; };
        sign_in();
        // The session check never answers while the test looks.
        TestResponse stalled = TestResponse::json(R"({"id":"u1","email":"a@b","display_name":"Ann"})");
        stalled.stall = std::chrono::duration_cast<std::chrono::milliseconds>(testing::kTaskDeadline * 3);
        server->route("GET", "/v1/me", stalled);
    }

    // A task left running by a failed case would outlive the shell it emits into.
    void TearDown() override {
        stop_presence(st->presence);
        EXPECT_TRUE(within_deadline([&] { return st.use_count() == 1; })) << "a task still holds the state";
    }

    // The events the page has received from index `from` on, as "name payload".
    std::vector<std::string> events_since(std::size_t from) const {
        const auto all = shell.events();
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].first + " " + all[i].second.dump());
        return out;
    }

    static bool within_deadline(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kTaskDeadline;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return done();
    }

    std::unique_ptr<testing::WsTestServer> ws = testing::WsTestServer::start_plain();
};

TEST_F(PresenceHandleStop, NothingReachesThePageAfterAStopInAnyState) {
    struct Case {
        const char* label;
        bool mock;
        WsConnectionScript service;
        std::chrono::milliseconds held_from;
        // The state shows in the connection events so far and in what the service has seen.
        std::vector<std::string> events_before;
        std::size_t upgrades_before;
        std::size_t requests_before;
    };
    const Case cases[] = {
        {"connecting: the service takes TCP and never answers the upgrade", false, {0, true, {}}, 1s,
         {kConnecting}, 0, 0},
        {"checking the session after a refused upgrade", false, {401, false, {}}, 1s, {kConnecting}, 1, 1},
        {"online", false, {}, 1s, {kConnecting, kOnline}, 1, 0},
        {"waiting to retry", false, {500, false, {}}, 1s, {kConnecting, kOfflineRetry}, 1, 0},
        {"mock, connecting", true, {}, 0ms, {kConnecting}, 0, 0},
        {"mock, online", true, {}, 1s, {kConnecting, kOnline}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ws->script({c.service});
        server->clear_requests();
        const std::size_t upgrades = ws->upgrades().size();
        const std::size_t connections = ws->connection_count();
        const std::size_t seen = shell.events().size();
        st->api->mock_mode = c.mock;
        st->presence.context.clock = std::make_shared<HoldingClock>(c.held_from);

        start_presence(*st);
        ASSERT_TRUE(within_deadline([&] {
            return events_since(seen) == c.events_before && ws->upgrades().size() - upgrades == c.upgrades_before &&
                   server->requests().size() == c.requests_before && (c.mock || ws->connection_count() > connections);
        })) << ::testing::PrintToString(events_since(seen));
        stop_presence(st->presence);
        // The task holds the state while it runs: once only the test holds it, the task has ended.
        ASSERT_TRUE(within_deadline([&] { return st.use_count() == 1; }));
        EXPECT_EQ(events_since(seen), c.events_before);
    }
}

}  // namespace
}  // namespace vorn
