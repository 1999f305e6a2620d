#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "runtime/runtime.h"

namespace vorn {
namespace {

struct Reply {
    bool ok = false;
    std::string json;
};

// Collects replies that may arrive on any thread.
class Replies {
public:
    CommandReply slot(int index) {
        return [this, index](bool ok, std::string json) {
            std::lock_guard guard(lock_);
            got_[index] = {ok, std::move(json)};
            arrived_.notify_all();
        };
    }
    bool has(int index) {
        std::lock_guard guard(lock_);
        return got_.contains(index);
    }
    Reply wait(int index) {
        std::unique_lock guard(lock_);
        arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return got_.contains(index); });
        return got_.at(index);
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::map<int, Reply> got_;
};

// A table of made-up commands that use every kind of argument.
Dispatcher test_dispatcher() {
    Dispatcher d;
    d.add_immediate("echo_kinds", [](AppState&, const CommandArgs& a) -> CommandResult {
        auto id = a.text("id");
        if (!id) return reject(id.error());
        auto flag = a.boolean("flag");
        if (!flag) return reject(flag.error());
        auto note = a.optional_text("note");
        if (!note) return reject(note.error());
        auto count = a.u64("count");
        if (!count) return reject(count.error());
        OrderedJson out = OrderedJson::object();
        out["id"] = *id;
        out["flag"] = *flag;
        out["note"] = note->has_value() ? OrderedJson(**note) : OrderedJson(nullptr);
        out["count"] = *count;
        return out;
    });
    d.add_immediate("fails", [](AppState&, const CommandArgs&) -> CommandResult {
        return reject(AppError::not_found("No such profile"));
    });
    d.add_task("slow_echo", [](std::shared_ptr<AppState>, CommandArgs a) -> boost::asio::awaitable<CommandResult> {
        auto ms = a.u64("ms");
        if (!ms) co_return reject(ms.error());
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(*ms));
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return OrderedJson(*ms);
    });
    d.add_task("throws", [](std::shared_ptr<AppState>, CommandArgs) -> boost::asio::awaitable<CommandResult> {
        throw std::runtime_error("boom");
        co_return OrderedJson(nullptr);
    });
    return d;
}

class DispatcherTest : public ::testing::Test {
protected:
    Runtime runtime{2};
    std::shared_ptr<AppState> st = [this] {
        auto s = std::make_shared<AppState>();
        s->executor = runtime.executor();
        return s;
    }();
    Dispatcher d = test_dispatcher();

    Reply call(std::string_view name, std::string_view args) {
        Replies replies;
        d.dispatch(st, name, args, replies.slot(0));
        return replies.wait(0);
    }
};

TEST_F(DispatcherTest, RefusalsAreExactPlainTexts) {
    struct Case {
        const char* label;
        const char* name;
        const char* args;
        const char* rejection;
    };
    const Case cases[] = {
        {"unknown name", "nope", "{}", R"("Command nope not found")"},
        {"case differs", "Echo_kinds", "{}", R"("Command Echo_kinds not found")"},
        {"trailing blank", "echo_kinds ", "{}", R"("Command echo_kinds  not found")"},
        {"empty object", "echo_kinds", "{}",
         R"("invalid args `id` for command `echo_kinds`: command echo_kinds missing required key id")"},
        {"wrong kind", "echo_kinds", R"({"id":"a","flag":"yes","count":1})",
         R"("invalid args `flag` for command `echo_kinds`: invalid type: string \"yes\", expected a boolean")"},
        {"negative number", "echo_kinds", R"({"id":"a","flag":true,"count":-1})",
         R"("invalid args `count` for command `echo_kinds`: invalid value: integer `-1`, expected u64")"},
        {"first failing key in table order wins", "echo_kinds", R"({"flag":1})",
         R"("invalid args `id` for command `echo_kinds`: command echo_kinds missing required key id")"},
        {"optional of the wrong kind", "echo_kinds", R"({"id":"a","flag":true,"note":5,"count":1})",
         R"("invalid args `note` for command `echo_kinds`: invalid type: integer `5`, expected a string")"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.name, c.args);
        EXPECT_FALSE(reply.ok) << c.label;
        EXPECT_EQ(reply.json, c.rejection) << c.label;
    }
}

TEST_F(DispatcherTest, AnswersAndErrorObjects) {
    auto missing_note = call("echo_kinds", R"({"id":"a","flag":true,"count":3})");
    EXPECT_TRUE(missing_note.ok);
    EXPECT_EQ(missing_note.json, R"({"id":"a","flag":true,"note":null,"count":3})");
    auto null_note = call("echo_kinds", R"({"id":"a","flag":false,"note":null,"count":0,"extra":[]})");
    EXPECT_TRUE(null_note.ok);

    auto failed = call("fails", "{}");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.json, R"({"kind":"not_found","message":"No such profile"})");

    auto thrown = call("throws", "");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.json, R"({"kind":"internal","message":"command failed: boom"})");
}

TEST_F(DispatcherTest, TaskCallsRunSideBySide) {
    Replies replies;
    // The long call is dispatched first; the short one must not wait behind it.
    d.dispatch(st, "slow_echo", R"({"ms":600})", replies.slot(0));
    d.dispatch(st, "slow_echo", R"({"ms":1})", replies.slot(1));
    auto fast = replies.wait(1);
    EXPECT_TRUE(fast.ok);
    EXPECT_EQ(fast.json, "1");
    EXPECT_FALSE(replies.has(0));  // the slow one is still running
    EXPECT_EQ(replies.wait(0).json, "600");
}

}  // namespace
}  // namespace vorn
