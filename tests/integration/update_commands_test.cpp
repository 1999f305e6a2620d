/*
 * Drives the update commands of a running host process: each test starts its own host in a
 * temporary home, with environment variables choosing mock mode or an empty updater key. A
 * command's answer is a JSON object with "ok" and "value", while download progress arrives as
 * separate event lines that the host helper collects. The tests therefore check both the answer
 * and the events seen by then, including that a refused update sent none.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using nlohmann::json;
using testing::HostProcess;

// Picks the payloads of the update progress events out of the lines so far, in the order they
// came. Lines that are not objects are skipped first, because value() throws on them.
std::vector<json> progress_events(const HostProcess& host) {
    std::vector<json> out;
    for (const auto& line : host.lines()) {
        if (line.is_object() && line.value("event", "") == "update://progress") out.push_back(line["payload"]);
    }
    return out;
}

TEST(UpdateCommands, MockModeOffersAnUpdateAndSimulatesItsDownload) {
    testing::TempDir home;
    HostProcess host({.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}});

    auto check = host.call("update_check");
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    EXPECT_EQ(check["value"], json({{"version", "0.2.0"},
                                    {"current_version", "0.1.19"},
                                    {"notes", "Mock update: faster cold start, new friends sidebar."},
                                    {"date", nullptr}}));

    auto install = host.call("update_install");
    EXPECT_FALSE(install["ok"].get<bool>());
    EXPECT_EQ(install["value"],
              json({{"kind", "invalid"}, {"message", "Mock mode: the update was simulated, nothing was installed."}}));

    auto events = progress_events(host);
    ASSERT_EQ(events.size(), 20u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Twenty steps of 1,000,000 bytes: the first event says 1000000 and the last 20000000,
        // equal to the total. Comparing the dumped text also pins the numbers as plain integers.
        EXPECT_EQ(events[i].dump(), fmt::format(R"({{"downloaded":{},"total":20000000}})", (i + 1) * 1'000'000));
    }
}

// The restart that ends an update would cut a running game install off halfway.
TEST(UpdateCommands, AGameInstallHoldsTheUpdateBackUntilItEnds) {
    testing::TempDir home;
    HostProcess host({.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}});
    constexpr auto kMockInstallTimeout = std::chrono::seconds(60);

    // Sent as a raw line because call() would wait for the answer, and the install has to be still
    // running for the next steps. The id 900 marks the answer that is awaited further down.
    host.send_line(json{{"id", 900}, {"cmd", "game_install"}, {"args", {{"profile_id", "default"}, {"verify", false}}}}.dump());
    // Asking for the update before the install is really under way would make the refusal a matter
    // of timing.
    ASSERT_TRUE(host.wait_for([](const json& line) { return line.value("event", "") == "install://progress" &&
                                                             line["payload"]["phase"] == "downloading"; },
                              kMockInstallTimeout));
    auto refused = host.call("update_install");
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], json({{"kind", "conflict"},
                                      {"message", "Wait for the game install to finish before updating the launcher"}}));
    EXPECT_TRUE(progress_events(host).empty());

    EXPECT_EQ(host.call("game_cancel_install")["ok"], true);
    // The cancel command answers for itself. The install has ended only when its own answer, id
    // 900, arrives, and only then is the update asked for again.
    ASSERT_TRUE(host.wait_for([](const json& line) { return line.value("id", json()) == 900; }, kMockInstallTimeout));
    auto after = host.call("update_install");
    EXPECT_EQ(after["value"]["message"], "Mock mode: the update was simulated, nothing was installed.") << after.dump();
}

TEST(UpdateCommands, WithoutAKeyThereIsNothingToUpdate) {
    testing::TempDir home;
    // The address leads nowhere: nothing may be asked of it.
    HostProcess host({.home = home.path(),
                      .env = {{"VORN_UPDATER_PUBKEY", ""}, {"VORN_API_BASE", "https://127.0.0.1:9/v1"}}});

    auto check = host.call("update_check");
    ASSERT_TRUE(check["ok"].get<bool>()) << check.dump();
    // With nothing to offer, the check still succeeds and gives null, whereas the install reports
    // an error.
    EXPECT_TRUE(check["value"].is_null());

    auto install = host.call("update_install");
    EXPECT_FALSE(install["ok"].get<bool>());
    EXPECT_EQ(install["value"], json({{"kind", "not_found"}, {"message", "No update available"}}));
    EXPECT_TRUE(progress_events(host).empty());
}

}  // namespace
}  // namespace vorn
