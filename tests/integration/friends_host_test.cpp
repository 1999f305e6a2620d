// Friends and presence through `vorn-host --stdio` in mock mode, the way the page drives them:
// after signing in, the made-up presence connection comes online and brings friends' statuses
// and one invite; friend requests are sent, answered and cancelled against the mock backend.

#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using nlohmann::json;
using testing::HostProcess;
using namespace std::chrono_literals;

class FriendsHost : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<HostProcess>(
            HostProcess::Options{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}});
        ok("auth_login", {{"email", "ann@example.test"}, {"password", "hunter22"}});
    }

    json ok(const std::string& cmd, const json& args = json::object()) {
        json reply = host->call(cmd, args);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    std::optional<json> next_event(const std::string& name, std::chrono::milliseconds timeout = 40s) {
        return host->wait_for([&](const json& line) { return line.value("event", "") == name; }, timeout);
    }

    testing::TempDir home;
    std::unique_ptr<HostProcess> host;
};

TEST_F(FriendsHost, SigningInBringsTheMockConnectionWithStatusesAndOneInvite) {
    auto connecting = next_event("friends://connection");
    ASSERT_TRUE(connecting);
    EXPECT_EQ((*connecting)["payload"], (json{{"state", "connecting"}, {"retry_in_secs", nullptr}}));
    auto online = next_event("friends://connection");
    ASSERT_TRUE(online);
    EXPECT_EQ((*online)["payload"]["state"], "online");

    auto presence = next_event("friends://event");
    ASSERT_TRUE(presence);
    EXPECT_EQ((*presence)["payload"]["type"], "presence");
    // Statuses of further friends may come first; the one invite follows them.
    auto invite = host->wait_for(
        [](const json& line) {
            return line.value("event", "") == "friends://event" && line["payload"].value("type", "") == "invite";
        },
        40s);
    ASSERT_TRUE(invite);
    EXPECT_EQ((*invite)["payload"]["server"], "play.example.net");
    // The host records the notification instead of showing it: its window is hidden.
    auto notified = host->wait_for([](const json& line) { return line.value("host", "") == "notify"; }, 5s);
    ASSERT_TRUE(notified);
    EXPECT_EQ((*notified)["button"], "Join");
    EXPECT_TRUE((*notified)["title"].get<std::string>().starts_with("Invite from "));
}

TEST_F(FriendsHost, RequestsAreSentAnsweredAndCancelled) {
    json overview = ok("friends_get");
    const std::size_t friends_before = overview["friends"].size();
    ASSERT_GE(overview["requests"].size(), 2u);
    const std::string incoming = overview["requests"][0]["id"].get<std::string>();
    EXPECT_EQ(overview["requests"][0]["direction"], "incoming");

    EXPECT_EQ(ok("friend_request", {{"name", " Newbie "}}), (json{{"status", "requested"}, {"display_name", "Newbie"}}));
    EXPECT_EQ(ok("friend_answer", {{"id", incoming}, {"accept", true}}), json(nullptr));

    overview = ok("friends_get");
    EXPECT_EQ(overview["friends"].size(), friends_before + 1);
    std::string outgoing;
    for (const auto& r : overview["requests"]) {
        if (r["user"]["display_name"] == "Newbie") outgoing = r["id"].get<std::string>();
        EXPECT_NE(r["id"], incoming);
    }
    ASSERT_FALSE(outgoing.empty());
    EXPECT_EQ(ok("friend_cancel", {{"id", outgoing}}), json(nullptr));
    json again = host->call("friend_cancel", {{"id", outgoing}});
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["value"]["kind"], "api");
    EXPECT_EQ(again["value"]["status"], 404);

    EXPECT_EQ(ok("presence_set", {{"status", "away"}}), json(nullptr));
}

}  // namespace
}  // namespace vorn
