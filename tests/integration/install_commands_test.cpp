// The install commands through `vorn-host --stdio`: the mock install of the default profile, the
// channel's status and version list in mock mode and against a loopback service (reachable or
// not), and the refusals the page can meet.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/host_process.h"
#include "support/release_signer.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::TestResponse;

// This is an upper limit for calls and waits that sit through the simulated download, not a delay;
// ok() gives other commands 20 seconds unless told otherwise.
constexpr auto kMockInstallTimeout = std::chrono::seconds(60);

// Builds the whole value of a refused reply, so comparing against it checks kind and message
// together and also fails if the host adds a field.
json error(const char* kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }

// Reads everything the host has printed since it started and folds neighbouring ticks of one
// phase: manifest, downloading, downloading, done becomes manifest, downloading, done. A second
// install on the same host would be appended to the first, so a test of a later run must count
// from its own starting line.
std::vector<std::string> progress_phases(const HostProcess& host) {
    std::vector<std::string> phases;
    for (const auto& line : host.lines()) {
        // Command replies share this output and carry no event key; the empty default makes them
        // drop out here.
        if (line.value("event", "") != "install://progress") continue;
        const std::string phase = line["payload"]["phase"];
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    return phases;
}

class MockInstallCommands : public ::testing::Test {
protected:
    // A refusal is recorded as a test failure but does not stop the test: the caller then gets the
    // error object as the value.
    json ok(const std::string& cmd, const json& args = json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto reply = host.call(cmd, args, timeout);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    // The host's initializer reads home, so home must be declared first; members are destroyed in
    // reverse order, so the host object also goes before its folder does.
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};
    fs::path app = home / "data/com.vornclient.launcher";
};

TEST_F(MockInstallCommands, InstallingTheDefaultProfileEndsDoneAndTheChannelReportsIt) {
    // Ordered JSON keeps the keys as the host wrote them, so comparing the dumped text checks the
    // field order too; plain json would sort the keys.
    const nlohmann::ordered_json before = host.call_ordered("channel_info", {{"channel", "stable"}})["value"];
    EXPECT_EQ(before.dump(), R"({"channel":"stable","latest_version":"0.3.0","installed_version":null,)"
                             R"("minecraft_version":"26.3","download_size":48234496,"update_available":true,)"
                             R"("offline":false})");

    const nlohmann::ordered_json installed = host.call_ordered("game_install", {{"profile_id", "default"}, {"verify", true}},
                                             kMockInstallTimeout)["value"];
    EXPECT_EQ(installed.dump(), R"({"channel":"stable","version":"0.3.0","minecraft_version":"26.3","set_aside":null})");
    EXPECT_EQ(progress_phases(host), (std::vector<std::string>{"manifest", "downloading", "extracting", "runtime", "done"}));

    const json after = ok("channel_info", {{"channel", "stable"}});
    EXPECT_EQ(after["installed_version"], "0.3.0");
    EXPECT_EQ(after["update_available"], false);
    const json index = json::parse(testing::read_file(app / "installed.json"));
    // A mock build is recorded under a key with the prefix "mock:", apart from the plain "stable"
    // key that the service tests below use.
    EXPECT_EQ(index["channels"]["mock:stable"]["executable"], "vorn");
    EXPECT_EQ(index["channels"]["mock:stable"]["mock"], true);

    // The same version again is recorded at once, with nothing simulated.
    const auto seen = host.lines().size();
    ok("game_install", {{"profile_id", "default"}, {"verify", false}});
    std::vector<std::string> again;
    const auto lines = host.lines();
    // Starting at the earlier line count leaves out the first install's events. Phases are not
    // folded here, so the second run must send exactly two events, each with a total of zero
    // bytes.
    for (std::size_t i = seen; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line.value("event", "") == "install://progress") {
            again.push_back(line["payload"]["phase"]);
            EXPECT_EQ(line["payload"]["total_bytes"], 0);
        }
    }
    EXPECT_EQ(again, (std::vector<std::string>{"manifest", "done"}));

    const nlohmann::ordered_json versions = host.call_ordered("game_versions", {{"channel", "stable"}})["value"];
    EXPECT_EQ(versions.dump(), R"([{"minecraft_version":"26.3","version":"0.3.0","download_size":48234496,)"
                               R"("installed_version":null}])");
}

TEST_F(MockInstallCommands, ACancelDuringTheMockInstallEndsItCancelled) {
    // Sent without waiting for the reply, because the cancel has to go out while this install is
    // still running. The id lets the later wait tell this reply from the one to the cancel.
    host.send_line(json{{"id", 900}, {"cmd", "game_install"}, {"args", {{"profile_id", "default"}, {"verify", false}}}}.dump());
    // Waiting for the download phase makes sure the install is under way; a cancel that arrives
    // with nothing running has no effect on a later install.
    ASSERT_TRUE(host.wait_for([](const json& line) { return line.value("event", "") == "install://progress" &&
                                                             line["payload"]["phase"] == "downloading"; },
                              kMockInstallTimeout));
    EXPECT_EQ(ok("game_cancel_install"), nullptr);
    // Event lines have no id, so the default is null, which never equals 900.
    auto reply = host.wait_for([](const json& line) { return line.value("id", json()) == 900; }, kMockInstallTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["value"]["kind"], "cancelled");
    EXPECT_EQ(progress_phases(host).back(), "cancelled");
    EXPECT_FALSE(fs::exists(app / "installed.json"));
}

TEST_F(MockInstallCommands, RefusalsOfTheCommands) {
    const auto seen = host.lines().size();
    EXPECT_EQ(host.call("game_install", {{"profile_id", "gone"}, {"verify", false}})["value"],
              error("not_found", "That profile no longer exists"));
    for (const char* cmd : {"channel_info", "game_versions"}) {
        // Channel names are matched with their case: "Stable" is refused where "stable" is
        // accepted.
        EXPECT_EQ(host.call(cmd, {{"channel", "Stable"}})["value"], error("invalid", "Unknown channel")) << cmd;
    }
    EXPECT_EQ(host.call("game_install", {{"profile_id", "default"}})["ok"], false);  // "verify" is required
    const auto lines = host.lines();
    // A refused command sends no event at all, not even the manifest phase that opens a real run.
    for (std::size_t i = seen; i < lines.size(); ++i) EXPECT_FALSE(lines[i].contains("event"));
    // A cancel while nothing runs changes nothing for the next install.
    EXPECT_EQ(ok("game_cancel_install"), nullptr);
    EXPECT_EQ(ok("game_install", {{"profile_id", "default"}, {"verify", false}}, kMockInstallTimeout)["version"], "0.3.0");
}

// A loopback service publishing client builds for several Minecraft versions.
class ServiceChannelCommands : public ::testing::Test {
protected:
    // Must run before value(), which uses the host without a check. Entries of extra_env are
    // written last and replace a default of the same name. The host gets the signer's public key
    // and the CA file of the certificates the loopback server runs with.
    HostProcess& start(std::string api_base, std::map<std::string, std::string> extra_env = {}) {
        std::map<std::string, std::string> env{{"VORN_API_BASE", std::move(api_base)},
                                               {"VORN_RELEASE_PUBKEY", signer.public_key_base64()}};
        for (auto& [k, v] : extra_env) env[k] = v;
        // The new host is built before the assignment destroys the old one, so a test that
        // restarts calls host.reset() first; otherwise two hosts would share one home for a
        // moment.
        host = std::make_unique<HostProcess>(HostProcess::Options{
            .home = home.path(), .env = env, .host_args = {"--test-ca", certs->ca_file().string()}});
        return *host;
    }

    // The hash and file address are placeholders, enough for reading a manifest but not for
    // installing from it. With a single file per build, its size is also the download size the
    // commands report.
    static std::string release(std::string_view version, std::string_view minecraft, std::uint64_t size) {
        return fmt::format(R"({{"product":"client","target":"linux","arch":"x86_64","version":"{}","minecraft_version":"{}",)"
                           R"("files":[{{"path":"vorn","size":{},"sha256":"{}","url":"https://cdn/vorn"}}]}})",
                           version, minecraft, size, std::string(64, 'a'));
    }

    // Signs with the same signer whose public key start() hands to the host.
    void publish(const std::vector<std::string>& releases) {
        std::string joined;
        for (const auto& r : releases) joined += (joined.empty() ? "" : ",") + r;
        server->route("GET", "/v1/releases/stable/manifest",
                      TestResponse::json(signer.envelope(R"({"schema":1,"channel":"stable","releases":[)" + joined + "]}")));
    }

    nlohmann::ordered_json value(const std::string& cmd, const json& args) {
        auto reply = host->call_ordered(cmd, args);
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    // The server is started from these certificates, so they must be declared before it.
    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    std::unique_ptr<testing::TestServer> server = testing::TestServer::start_https(*certs);
    testing::ReleaseSigner signer;
    testing::TempDir home;
    std::unique_ptr<HostProcess> host;
    fs::path app = home / "data/com.vornclient.launcher";
};

TEST_F(ServiceChannelCommands, VersionsNewestFirstAndTheStatusOfAPinnedChannel) {
    publish({release("1.0.0", "26.2", 10), release("1.2.0", "26.10", 7), release("1.1.0", "26.3", 5),
             release("1.1.1", "26.3", 6), release("2.0.0", "26.9", 1),
             // The newest build for 26.9 cannot become a folder: that version is left out.
             release("2.1..0", "26.9", 1)});
    testing::write_file(app / "installed.json",
                        R"({"channels":{"stable@26.3":{"channel":"stable","version":"1.1.1","minecraft_version":"26.3",)"
                        R"("asset_index":"19","dir":"/x","executable":"vorn","resources_dir":"/r","installed_at":1},)"
                        R"("stable":{"channel":"stable","version":"0.9.0","minecraft_version":"26.1",)"
                        R"("asset_index":"19","dir":"/y","executable":"vorn","resources_dir":"/r","installed_at":1}}})");
    start(server->base_url() + "/v1");

    const auto versions = value("game_versions", {{"channel", "stable"}});
    std::vector<std::string> order;
    for (const auto& row : versions) order.push_back(row["minecraft_version"]);
    // Versions are ordered as numbers, part by part: 26.10 comes before 26.3, while sorting as
    // text would put it last. For 26.9 there is no falling back to the usable 2.0.0.
    EXPECT_EQ(order, (std::vector<std::string>{"26.10", "26.3", "26.2"}));
    // Two builds exist for 26.3; size 6 shows that 1.1.1 was chosen over 1.1.0, whose size is 5.
    EXPECT_EQ(versions[1].dump(),
              R"({"minecraft_version":"26.3","version":"1.1.1","download_size":6,"installed_version":"1.1.1"})");
    EXPECT_EQ(versions[0]["installed_version"], nullptr);

    EXPECT_EQ(value("channel_info", {{"channel", "stable"}, {"minecraft_version", "26.3"}}).dump(),
              R"({"channel":"stable","latest_version":"1.1.1","installed_version":"1.1.1","minecraft_version":"26.3",)"
              R"("download_size":6,"update_available":false,"offline":false})");
    // An empty pin is no pin: the newest build overall, and the unpinned record.
    const auto unpinned = value("channel_info", {{"channel", "stable"}, {"minecraft_version", ""}});
    EXPECT_EQ(unpinned["installed_version"], "0.9.0");
    EXPECT_EQ(unpinned["update_available"], true);
    // No build for the pin: no latest, no update.
    EXPECT_EQ(value("channel_info", {{"channel", "stable"}, {"minecraft_version", "1.0"}}).dump(),
              R"({"channel":"stable","latest_version":null,"installed_version":null,"minecraft_version":null,)"
              R"("download_size":null,"update_available":false,"offline":false})");
    // Uses call() because value() would count the refusal as a failure. Asking for 26.9 by name
    // reports the faulty build that the list silently leaves out.
    const json faulty = host->call("channel_info", {{"channel", "stable"}, {"minecraft_version", "26.9"}});
    EXPECT_EQ(faulty["ok"], false);
    EXPECT_EQ(faulty["value"]["kind"], "integrity");
}

TEST_F(ServiceChannelCommands, AnUnreachableServiceIsOfflineAndAMissingChannelIsEmpty) {
    testing::write_file(app / "installed.json",
                        R"({"channels":{"beta":{"channel":"beta","version":"0.5.0","minecraft_version":"26.3",)"
                        R"("asset_index":"19","dir":"/x","executable":"vorn","resources_dir":"/r","installed_at":1}}})");
    start(fmt::format("https://localhost:{}/v1", testing::refused_port()), {{"VORN_RELEASE_PUBKEY", ""}});
    // Without the service, the version and Minecraft version come from installed.json; with no
    // latest build known, no update is offered.
    EXPECT_EQ(value("channel_info", {{"channel", "beta"}}).dump(),
              R"({"channel":"beta","latest_version":null,"installed_version":"0.5.0","minecraft_version":"26.3",)"
              R"("download_size":null,"update_available":false,"offline":true})");
    EXPECT_EQ(value("game_versions", {{"channel", "beta"}}), nlohmann::ordered_json::array());

    host.reset();
    // The home folder is kept across the restart, so the beta record is still there.
    start(server->base_url() + "/v1");  // nothing published: 404
    // A 404 is an answer from a service that was reached, so it does not count as offline.
    EXPECT_EQ(value("channel_info", {{"channel", "beta"}})["offline"], false);
    EXPECT_EQ(value("channel_info", {{"channel", "beta"}})["installed_version"], "0.5.0");
    EXPECT_EQ(value("game_versions", {{"channel", "beta"}}), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace vorn
