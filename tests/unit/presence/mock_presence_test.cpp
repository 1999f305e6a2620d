/*
 * Runs mock_presence_task with a scripted source of randomness and a clock that hardly waits. The
 * task runs on the Runtime's executor and reports to a RecordingShell, while the test thread waits
 * for events or clock requests and then compares them. Each test calls start once, waits for
 * enough progress, and calls stop before it reads the final events, so nothing is still being
 * added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "presence/friend_events.h"
#include "presence/mock_presence.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "support/recording_shell.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Every wait takes a millisecond; each request is recorded.
class QuickClock final : public PresenceClock {
public:
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
        {
            // The block releases the lock before the co_await, so it is not held while the
            // coroutine is suspended and the test thread can read the list meanwhile.
            std::lock_guard lock(lock_);
            requested_.push_back(duration);
        }
        co_await sleep_for(1ms);
    }
    std::vector<std::chrono::milliseconds> requested() const {
        // Returns a copy made under the lock, because the task may still be adding entries.
        std::lock_guard lock(lock_);
        return requested_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::chrono::milliseconds> requested_;
};

class MockPresence : public ::testing::Test {
protected:
    // The task uses shell and this fixture through pointers, so it has to end through stop()
    // before the fixture is torn down. draws holds the numbers the task will get, in order.
    void start(Json friends, std::deque<std::uint64_t> draws) {
        context.events = &shell;
        context.clock = clock;
        // context is copied into the coroutine below. The shared_ptr makes the copies take from
        // one queue, so no draw is handed out twice.
        context.uniform = [draws = std::make_shared<std::deque<std::uint64_t>>(std::move(draws))](
                              std::uint64_t max) -> std::uint64_t {
            if (draws->empty()) return max;  // the last friend, offline
            auto value = draws->front();
            draws->pop_front();
            return value;
        };
        // Counts invites only, so a toast for any other kind would go unnoticed here.
        context.show_toast = [this](const WsEvent& event) {
            if (std::holds_alternative<WsEvent::Invite>(event.kind)) ++toasts;
        };
        auto [s, receiver] = make_presence_outbox(runtime.executor());
        sender = std::move(s);
        std::promise<void> done;
        finished = done.get_future();
        // The lambda captures nothing and takes everything by value: parameters live in the
        // coroutine's frame, while captures would be gone with the temporary lambda at the first
        // suspension.
        runtime.spawn([](PresenceContext ctx, PresenceReceiver r, Json list,
                         std::promise<void> p) -> boost::asio::awaitable<void> {
            auto task = mock_presence_task(std::move(ctx), std::move(r), std::move(list));
            co_await std::move(task);
            // Set only after the task has returned, so a ready future means that the task is over.
            p.set_value();
        }(context, std::move(receiver), std::move(friends), std::move(done)));
    }

    std::vector<std::string> payloads(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : shell.events()) {
            if (event == name) out.push_back(payload.dump());
        }
        return out;
    }

    // Counts within what wait_until hands over: the shell's own lock is held then.
    static std::size_t count_in(const std::vector<std::pair<std::string, OrderedJson>>& seen, std::string_view name) {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == name; }));
    }

    // The number of recorded waits tells how far the task has come, which helps when no event is
    // expected. The last check counts again, so a count reached right at the deadline still
    // passes.
    bool wait_for_waits(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (clock->requested().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return clock->requested().size() >= count;
    }

    void stop() {
        // Dropping the sender is the signal that ends the task. The limit turns a task that never
        // ends into a failure instead of a hang.
        sender.reset();
        ASSERT_EQ(finished.wait_for(20s), std::future_status::ready);
    }

    Runtime runtime;
    testing::RecordingShell shell;
    std::shared_ptr<QuickClock> clock = std::make_shared<QuickClock>();
    PresenceContext context;
    std::unique_ptr<PresenceSender> sender;
    std::future<void> finished;
    std::atomic<int> toasts{0};
};

TEST_F(MockPresence, MadeUpStatusesAndOneInviteGoThroughTheEventPath) {
    const Json friends = Json::array({Json{{"id", "u0"}, {"display_name", "Zero"}},
                                      Json{{"id", "u1"}, {"display_name", "One"}},
                                      Json{{"display_name", "NoId"}}});
    // (friend, status) per period: u0 in game, u1 in game (the invite comes with it), the friend
    // without an id, then u1 offline.
    start(friends, {0, 1, 1, 1, 2, 0, 1, 3});
    ASSERT_TRUE(shell.wait_until([&](const auto& seen, int) { return count_in(seen, kFriendsEventName) >= 4; }, 20s));
    stop();
    EXPECT_EQ(payloads(kFriendsConnectionEvent),
              (std::vector<std::string>{R"({"state":"connecting","retry_in_secs":null})",
                                        R"({"state":"online","retry_in_secs":null})"}));
    // The first two periods give presence, presence and invite, the third gives nothing, and the
    // fourth gives u1 offline at index 3. After that each draw is its maximum, which picks the
    // friend without an id again.
    const auto events = payloads(kFriendsEventName);
    ASSERT_GE(events.size(), 4u);
    const Json first = Json::parse(events[0]);
    EXPECT_EQ(first["user_id"], "u0");
    EXPECT_EQ(first["presence"]["status"], "in_game");
    EXPECT_EQ(first["presence"]["server"], kMockPresenceServer) << "even index: the placeholder server";
    const Json second = Json::parse(events[1]);
    EXPECT_EQ(second["user_id"], "u1");
    EXPECT_TRUE(second["presence"]["server"].is_null()) << "odd index: no server";
    EXPECT_EQ(events[2],
              R"({"from":{"avatar_url":null,"display_name":"One","id":"u1","minecraft_name":null,"minecraft_uuid":null},"server":"play.example.net","type":"invite"})");
    const Json fourth = Json::parse(events[3]);
    EXPECT_EQ(fourth["user_id"], "u1") << "the friend without an id produced nothing";
    EXPECT_EQ(fourth["presence"]["status"], "offline");
    EXPECT_TRUE(fourth["presence"]["since"].is_null());
    EXPECT_EQ(toasts.load(), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), events[2]), 1) << "one invite per task";

    // QuickClock records the durations the task asked for, so the real schedule is checked without
    // waiting nine seconds.
    const auto waits = clock->requested();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], 400ms);
    EXPECT_EQ(waits[1], 9000ms);
}

TEST_F(MockPresence, WithoutFriendsOnlyTheConnectionIsShown) {
    start(Json::array(), {});
    // Five waits give the task several chances to publish something before the check that it did
    // not.
    ASSERT_TRUE(wait_for_waits(5));
    stop();
    EXPECT_EQ(payloads(kFriendsConnectionEvent).size(), 2u);
    EXPECT_TRUE(payloads(kFriendsEventName).empty());
}

TEST_F(MockPresence, TheLaunchersOwnPresenceIsSwallowed) {
    start(Json::array(), {});
    // The messages go into the task's own outbox, as the launcher's presence would. Only the
    // connecting and online events may appear afterwards.
    for (int i = 0; i < 3; ++i) sender->send(R"({"server":null,"status":"away","type":"presence"})");
    ASSERT_TRUE(wait_for_waits(3));
    stop();
    EXPECT_EQ(payloads(kFriendsConnectionEvent).size(), 2u) << "never offline, never a retry";
}

}  // namespace
}  // namespace vorn
