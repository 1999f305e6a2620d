// The friends commands and presence_set through the dispatcher against a loopback service: the
// exact requests, the name check that sends nothing, the page's records, and malformed answers.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/session.h"
#include "app/dispatcher.h"
#include "app/app_state.h"
#include "commands/social_commands.h"
#include "presence/presence_handle.h"
#include "runtime/runtime.h"
#include "support/command_call.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/signed_in_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using nlohmann::json;
using testing::TestResponse;
using testing::TestServer;

using Reply = testing::CommandReply;

// Runs the social commands by name, as the page does, against the loopback service. Every test
// starts signed in, so the commands have an access token to send.
class FriendsCommands : public testing::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        sign_in();
    }

    // A presence task keeps the state alive while it runs and may still be emitting into the
    // shell after its stop: the fixture's members go only once every task has let go.
    void TearDown() override {
        stop_presence(st->presence);
        const auto deadline = std::chrono::steady_clock::now() + testing::kTaskDeadline;
        // A count of 1 means that the fixture's own pointer is the last one left. Nothing
        // announces that moment, so it is polled, with a deadline that turns a stuck task into a
        // failed check instead of a hang.
        while (st.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(st.use_count(), 1) << "a task still holds the state";
    }

    Reply call(const std::string& cmd, const json& args = json::object()) {
        return testing::call_command(*dispatcher, st, cmd, args);
    }

    // The text of the answer as the page receives it, members in the order written.
    std::string answer_text(const std::string& cmd, const json& args = json::object()) {
        Reply reply = call(cmd, args);
        // The prefix keeps an error from passing for an answer in a text comparison, and puts the
        // error itself into the failure output.
        return reply.ok ? reply.text : "refused " + reply.text;
    }

    // Gives a request as one line, with the body only if there is one, for example "DELETE
    // /v1/me/friends/requests/r1" for a request without a body.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) {
            out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
        }
        return out;
    }

    std::shared_ptr<Dispatcher> dispatcher = social_dispatcher();

    // Static, so that the member above can be initialised from it without relying on the rest of
    // the fixture. The table holds just the social commands.
    static std::shared_ptr<Dispatcher> social_dispatcher() {
        auto table = std::make_shared<Dispatcher>();
        register_social_commands(*table);
        return table;
    }
};

TEST_F(FriendsCommands, FriendsGetBuildsThePagesRecords) {
    // The three friends pin down the presence rules. Ann has no status, so she is offline and her
    // last_seen becomes presence.since. Bob is in a game, so his last_seen is dropped. Cy's
    // "Offline" is passed on as it came and does not match the lower-case word, so his last_seen
    // is dropped too. Unknown members such as "ignored" do no harm.
    server->route("GET", "/v1/me/friends", TestResponse::json(R"({
        "friends": [
          {"user_id":"u1","display_name":"Ann","last_seen":"t-ann","since":"s1"},
          {"user_id":"u2","display_name":"Bob","status":"in_game","server":"mc.example.net","last_seen":"t-bob","avatar_url":"https://a/b.png"},
          {"user_id":"u3","display_name":"Cy","status":"Offline","last_seen":"t-cy"}],
        "incoming": [{"id":"r1","user":{"user_id":"u4","display_name":"Dee"}},
                     {"id":"r2","user":{"user_id":"u5","display_name":"Eve","avatar_url":"https://a/e.png"},"created_at":"c2"}],
        "outgoing": [{"id":"r3","user":{"user_id":"u6","display_name":"Fay"},"created_at":"c3"}],
        "ignored": 1})"));
    server->route("GET", "/v1/me/blocks", TestResponse::json(R"([{"user_id":"u7","display_name":"Gus","since":"b1"}])"));
    // The service's records here have no Minecraft identity, and the page still gets both members
    // as null, not left out.
    const std::string summary_nulls = R"("minecraft_uuid":null,"minecraft_name":null)";
    // Compared as text, so the order of members counts as well. Incoming and outgoing requests end
    // up in one list, incoming first, each with its direction; a blocked user loses the "since"
    // that the service sent.
    EXPECT_EQ(answer_text("friends_get"),
              R"({"friends":[)"
              R"({"id":"u1","display_name":"Ann",)" + summary_nulls + R"(,"avatar_url":null,"presence":{"status":"offline","server":null,"since":"t-ann"},"since":"s1"},)"
              R"({"id":"u2","display_name":"Bob",)" + summary_nulls + R"(,"avatar_url":"https://a/b.png","presence":{"status":"in_game","server":"mc.example.net","since":null},"since":null},)"
              R"({"id":"u3","display_name":"Cy",)" + summary_nulls + R"(,"avatar_url":null,"presence":{"status":"Offline","server":null,"since":null},"since":null}],)"
              R"("requests":[)"
              R"({"id":"r1","direction":"incoming","user":{"id":"u4","display_name":"Dee",)" + summary_nulls + R"(,"avatar_url":null},"created_at":null},)"
              R"({"id":"r2","direction":"incoming","user":{"id":"u5","display_name":"Eve",)" + summary_nulls + R"(,"avatar_url":"https://a/e.png"},"created_at":"c2"},)"
              R"({"id":"r3","direction":"outgoing","user":{"id":"u6","display_name":"Fay",)" + summary_nulls + R"(,"avatar_url":null},"created_at":"c3"}],)"
              R"("blocked":[{"id":"u7","display_name":"Gus",)" + summary_nulls + R"(,"avatar_url":null}]})");
    // Both requests behind this one command have to carry the signed-in user's token.
    for (const auto& r : server->requests()) EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
}

TEST_F(FriendsCommands, FriendsGetFailsAsAWhole) {
    // Holds the friends answer back for 300 ms, long enough for the blocks to fail first.
    const auto slow = [](TestResponse response) {
        response.stall = std::chrono::milliseconds(300);
        return response;
    };
    struct Case {
        const char* label;
        TestResponse friends;
        TestResponse blocks;
        const char* kind;
    };
    // Answers of the wrong shape or without a body are "internal", while an error status from the
    // service is "api". An empty object for the friends is fine, as missing lists count as empty.
    // A null kind stands for success.
    const Case cases[] = {
        {"empty answers are fine", TestResponse::json("{}"), TestResponse::json("[]"), nullptr},
        {"blocks as an object", TestResponse::json(R"({"friends":[]})"), TestResponse::json("{}"), "internal"},
        {"friends with no body", TestResponse::text("", 204), TestResponse::json("[]"), "internal"},
        {"a refusal of the service", TestResponse::json(R"({"friends":[]})"),
         TestResponse::json(R"({"code":"boom"})", 500), "api"},
        // The friends branch is still waiting when the blocks fail: it is abandoned, and its
        // cancellation must not become the answer.
        {"blocks fail while the friends wait", slow(TestResponse::json(R"({"friends":[]})")), TestResponse::json("{}"),
         "internal"},
    };
    for (const auto& c : cases) {
        server->route("GET", "/v1/me/friends", c.friends);
        server->route("GET", "/v1/me/blocks", c.blocks);
        Reply reply = call("friends_get");
        if (c.kind == nullptr) {
            EXPECT_TRUE(reply.ok) << c.label;
            EXPECT_EQ(reply.value, (json{{"friends", json::array()}, {"requests", json::array()}, {"blocked", json::array()}}))
                << c.label;
        } else {
            EXPECT_FALSE(reply.ok) << c.label;
            EXPECT_EQ(reply.value["kind"], c.kind) << c.label;
            if (std::string(c.kind) == "internal") {
                EXPECT_TRUE(reply.value["message"].get<std::string>().starts_with("malformed data: ")) << c.label;
            }
        }
    }
}

TEST_F(FriendsCommands, AFriendRequestChecksTheNameBeforeSending) {
    // Two characters are one too few and seventeen one too many. The others fail on a hyphen, a
    // letter outside ASCII, an inner space, and on being nothing but spaces.
    for (const char* bad : {"ab", "abcdefghijklmnopq", "al-ex", "Jörg", "al ex", "   "}) {
        Reply reply = call("friend_request", {{"name", bad}});
        EXPECT_FALSE(reply.ok) << bad;
        EXPECT_EQ(reply.value["kind"], "invalid") << bad;
        EXPECT_EQ(reply.value["message"], "Enter a Vorn display name (3-16 letters, digits or underscores)") << bad;
    }
    EXPECT_TRUE(server->requests().empty());

    server->route("POST", "/v1/me/friends/requests", TestResponse::json(R"({"status":"requested"})", 202));
    // The service answers with a status alone, so the display_name in the reply is the name as
    // sent: trimmed of its spaces and tab, but with its case kept.
    EXPECT_EQ(answer_text("friend_request", {{"name", "  Alex_99\t"}}), R"({"status":"requested","display_name":"Alex_99"})");
    // Sixteen characters is the longest name that passes, and "Ann" with three is the shortest.
    EXPECT_EQ(answer_text("friend_request", {{"name", "abcdefghijklmnop"}}),
              R"({"status":"requested","display_name":"abcdefghijklmnop"})");
    EXPECT_EQ(answer_text("friend_request", {{"name", "Ann"}}), R"({"status":"requested","display_name":"Ann"})");
    EXPECT_EQ(requests()[0], R"(POST /v1/me/friends/requests {"display_name":"Alex_99"})");

    // A success without a body has no status to hand to the page, so it counts as a malformed
    // answer and not as a sent request.
    server->route("POST", "/v1/me/friends/requests", TestResponse::text("", 204));
    EXPECT_EQ(call("friend_request", {{"name", "Ann"}}).value["kind"], "internal");
    // A refusal keeps the service's own code, which lets the page tell one reason from another.
    server->route("POST", "/v1/me/friends/requests", TestResponse::json(R"({"code":"already_friends"})", 409));
    Reply refused = call("friend_request", {{"name", "Ann"}});
    EXPECT_EQ(refused.value["kind"], "api");
    EXPECT_EQ(refused.value["code"], "already_friends");
}

TEST_F(FriendsCommands, TheChangesSendOneRequestEachWithEncodedIds) {
    // Answers whatever is asked with an empty 204, so a wrong method or path shows up in the
    // request comparison and not as a failed command.
    server->set_fallback([](const testing::RecordedRequest&) { return TestResponse::text("", 204); });
    struct Case {
        const char* cmd;
        json args;
        const char* request;
    };
    // Ids in a path are percent-encoded, so "r?1 x" becomes "r%3F1%20x"; a bare "?" would start
    // the query and a bare "#" the fragment. Blocking sends the id in a JSON body instead, where
    // "u/1 x" stays as it is.
    const Case cases[] = {
        {"friend_answer", {{"id", "r?1 x"}, {"accept", true}}, "POST /v1/me/friends/requests/r%3F1%20x/accept"},
        {"friend_answer", {{"id", "r1"}, {"accept", false}}, "POST /v1/me/friends/requests/r1/decline"},
        {"friend_cancel", {{"id", "r1"}}, "DELETE /v1/me/friends/requests/r1"},
        {"friend_remove", {{"user_id", "u#1"}}, "DELETE /v1/me/friends/u%231"},
        {"friend_block", {{"user_id", "u/1 x"}, {"block", true}}, R"(POST /v1/me/blocks {"user_id":"u/1 x"})"},
        {"friend_block", {{"user_id", "u#1"}, {"block", false}}, "DELETE /v1/me/blocks/u%231"},
    };
    for (const auto& c : cases) {
        // The comparison below expects exactly one request, so those of the case before have to
        // go.
        server->clear_requests();
        EXPECT_EQ(answer_text(c.cmd, c.args), "null") << c.cmd;
        EXPECT_EQ(requests(), std::vector<std::string>{c.request}) << c.cmd;
    }
    // A missing argument refuses the call before anything is sent.
    server->clear_requests();
    EXPECT_FALSE(call("friend_answer", {{"id", "r1"}}).ok);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FriendsCommands, PresenceSetTakesOnlineOrAway) {
    // "in_game" is a status that the presence code can send, but the page may not set it. The
    // match is exact, so "Online" is refused as well.
    for (const char* bad : {"in_game", "offline", "Online", ""}) {
        Reply reply = call("presence_set", {{"status", bad}});
        EXPECT_FALSE(reply.ok) << bad;
        EXPECT_EQ(reply.value["message"], "Unknown status") << bad;
    }
    // None of the refused values may leave a message behind to be sent later.
    EXPECT_FALSE(st->presence.last_presence->message.has_value());
    EXPECT_EQ(answer_text("presence_set", {{"status", "away"}}), "null");
    EXPECT_EQ(st->presence.last_presence->message, R"({"server":null,"status":"away","type":"presence"})");
}

TEST_F(FriendsCommands, StartingPresenceAnnouncesTheUsersStatusToTheNewTask) {
    // Sends the presence task's events into the recording shell, which the wait below depends on.
    st->presence.context.events = &shell;
    st->api->mock_mode = true;
    start_presence(*st);
    EXPECT_TRUE(presence_running(st->presence));
    EXPECT_EQ(st->presence.last_presence->message, R"({"server":null,"status":"online","type":"presence"})");
    ASSERT_TRUE(shell.wait_until(
        [](const auto& events, int) {
            return std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.first == "friends://connection"; }) >= 2;
        },
        testing::kTaskDeadline));

    // A registered game is enough to change the announced status from online to in_game at the
    // next start.
    RunningGames::Entry game;
    game.game = RunningGame{new_instance_id(), "default", "Default", std::nullopt, 0};
    st->games.insert(std::move(game));
    // Called again with no stop in between, so starting has to cope with presence that was already
    // started.
    start_presence(*st);
    EXPECT_EQ(st->presence.last_presence->message, R"({"server":null,"status":"in_game","type":"presence"})");

    // A server goes out only while sharing is on.
    set_presence(st->presence, "in_game", std::string("mc.example.net"));
    EXPECT_EQ(st->presence.last_presence->message, R"({"server":null,"status":"in_game","type":"presence"})");
    // Turning sharing on does not touch the message already stored; it takes another set_presence
    // to put the address in.
    st->presence.share_server->store(true);
    set_presence(st->presence, "in_game", std::string("mc.example.net"));
    EXPECT_EQ(st->presence.last_presence->message,
              R"({"server":"mc.example.net","status":"in_game","type":"presence"})");

    stop_presence(st->presence);
    EXPECT_FALSE(presence_running(st->presence));
    // A second stop finds nothing left to stop and must be harmless, as TearDown also stops
    // presence after this test has done so.
    stop_presence(st->presence);
    EXPECT_FALSE(presence_running(st->presence));
    // Kept for the next connection.
    EXPECT_TRUE(st->presence.last_presence->message.has_value());
}

}  // namespace
}  // namespace vorn
