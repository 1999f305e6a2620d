// Adding a Minecraft account through `vorn-host --stdio`: the imitated sign-in of mock mode, and
// the real browser sign-in end to end, with the test acting as the browser against the loopback
// redirect listener and a loopback HTTPS server standing in for Microsoft, Xbox Live and Minecraft
// services.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "microsoft/oauth/pkce.h"
#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::HostProcess;
using testing::TestResponse;
using testing::TestServer;

// The id that the imitated profile service returns. The real sign-in must use it for the account,
// the selection and the names of the stored secrets.
constexpr std::string_view kProfileUuid = "069a79f444e94726a5befca90e38aaf5";
// The two fixture accounts of mock mode, in the order in which it hands them out.
constexpr const char* kAlexis = "3f8c2a6d9b1e4c7fa05d8e2b6c9f1a47";
constexpr const char* kLexi = "b27e94c1d5f84a3e9c06f1a8d4e7b352";

// Compared as a whole with a reply's value, so an extra field in the error would fail a test too.
json rejection(const char* kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }

// Serves both Xbox steps, which answer in the same shape: a token, and a user hash inside a list
// of one object. The dates are fixed, so the sign-in has to succeed whatever the day of the run.
TestResponse xbox_answer(const std::string& token, const std::string& uhs) {
    return TestResponse::json(
        json{{"IssueInstant", "2024-01-01T00:00:00Z"},
             {"NotAfter", "2024-01-02T00:00:00Z"},
             {"Token", token},
             {"DisplayClaims", {{"xui", json::array({{{"uhs", uhs}}})}}}}
            .dump());
}

// The query pairs of an address, decoded.
std::map<std::string, std::string> query_of(const std::string& address) {
    std::map<std::string, std::string> out;
    auto parsed = boost::urls::parse_uri(address);
    // Records a failure and returns an empty map; a caller that then looks up a key reads "".
    if (!parsed) {
        ADD_FAILURE() << "not an address: " << address;
        return out;
    }
    // Assigning by key means that the last of several equal names wins.
    for (auto param : parsed->params()) out[param.key] = param.value;
    return out;
}

std::map<std::string, std::string> form_of(const std::string& body) { return query_of("http://x/?" + body); }

// What the user's browser does with the redirect: one GET, the whole answer read.
std::string browser_visits(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // Reads until the listener closes the connection. The end of the stream arrives as an error
    // code, which is the normal way out here, so it is taken in ec and not thrown.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    // Keeps the status line only, such as "HTTP/1.1 200 OK". With no line end in the answer, find
    // gives npos and the whole text is returned.
    return answer.substr(0, answer.find("\r\n"));
}

// True only when the system says that nobody listens on the port. A connection that succeeds, or
// fails in another way, gives false, so this shows that the redirect listener is really closed.
bool refused(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return ec == asio::error::connection_refused;
}

// Holds one host process and the HTTPS server that its service calls are sent to. A test starts
// the host with its own environment, sends commands, and follows the sign-in through three kinds
// of output line: replies, opened addresses and status events.
class BrowserSignIn : public ::testing::Test {
protected:
    fs::path app_dir() const { return home / "data/com.vornclient.launcher"; }
    fs::path accounts_file() const { return app_dir() / "accounts.json"; }
    fs::path settings_file() const { return app_dir() / "settings.json"; }

    HostProcess& start(std::map<std::string, std::string> env) {
        // The two arguments work together: the service addresses are moved to the test server, and
        // its certificate is accepted because the host is given the authority behind it.
        host = std::make_unique<HostProcess>(HostProcess::Options{
            .home = home.path(),
            .env = std::move(env),
            .host_args = {"--test-ca", certs->ca_file().string(), "--service-hosts", server->base_url()},
        });
        return *host;
    }

    // The host still gets the test server as its services, so an empty request record afterwards
    // proves that mock mode called none of them.
    HostProcess& start_mock() { return start({{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}); }

    // Every step behind the token endpoint answers as the real services do.
    void serve_microsoft_and_xbox() {
        // Microsoft, Xbox Live and Minecraft share this one server, told apart by path. The routes
        // have to be set before the browser returns with the code, since the exchange starts then.
        server->route("POST", "/consumers/oauth2/v2.0/token",
                      TestResponse::json(R"({"token_type":"Bearer","access_token":"MS-ACCESS",)"
                                         R"("refresh_token":"MS-REFRESH","expires_in":3600})"));
        // The two steps get different tokens and user hashes, so their answers can be told apart.
        server->route("POST", "/user/authenticate", xbox_answer("USER-TOKEN", "uhs-user"));
        server->route("POST", "/xsts/authorize", xbox_answer("XSTS-TOKEN", "uhs-xsts"));
        server->route("POST", "/authentication/login_with_xbox",
                      TestResponse::json(R"({"username":"x","roles":[],"access_token":"MC-TOKEN",)"
                                         R"("token_type":"Bearer","expires_in":3600})"));
        server->route("GET", "/minecraft/profile",
                      TestResponse::json(json{{"id", kProfileUuid}, {"name", "Notch"}, {"skins", json::array()},
                                              {"capes", json::array()}}
                                             .dump()));
    }

    // For calls that should succeed. A refusal is recorded together with the whole reply, but the
    // value is still returned and the test goes on.
    json ok(const std::string& cmd, const json& args = json::object()) {
        auto reply = host->call(cmd, args);
        EXPECT_TRUE(reply["ok"].get<bool>()) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    // Starts an add without waiting for its answer; the sign-in then waits for the browser.
    void begin_add(int id) { host->send_line(json{{"id", id}, {"cmd", "mc_add_account"}, {"args", json::object()}}.dump()); }

    // Finds the answer by its id, because status and open lines may come before it. The is_object
    // check comes first, since value() throws on any other JSON type. When time runs out it
    // throws, which ends the test as failed; ASSERT can't be used in a function that returns a
    // value.
    json reply_to(int id) {
        auto reply = host->wait_for([id](const json& j) { return j.is_object() && j.value("id", -1) == id; }, 20s);
        if (!reply) throw std::runtime_error("no reply to call " + std::to_string(id));
        return *reply;
    }

    // The address the launcher asked the system to open.
    std::string opened_address() {
        // Besides giving the address, this wait tells a test that the sign-in has got as far as
        // the browser and is now pending.
        auto line = host->wait_for([](const json& j) { return j.is_object() && j.value("host", "") == "open_url"; }, 20s);
        if (!line) throw std::runtime_error("nothing was opened");
        return (*line)["target"];
    }

    // Waits for one step and takes it, so a later statuses() begins with the step after it.
    std::string next_status() {
        auto line = host->wait_for([](const json& j) { return j.is_object() && j.value("event", "") == "ms://status"; }, 20s);
        if (!line) throw std::runtime_error("no status");
        return (*line)["payload"];
    }

    // The steps reported since the last look.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        // A wait of 0ms takes only what has already arrived. Call this after the reply to the
        // command in question, or steps still on their way are missed.
        while (auto line = host->wait_for(
                   [](const json& j) { return j.is_object() && j.value("event", "") == "ms://status"; }, 0ms)) {
            out.push_back((*line)["payload"]);
        }
        return out;
    }

    // Goes over every line of the run, including those that opened_address has already taken, so
    // the size is the total number of openings.
    std::vector<std::string> opened_anything() {
        std::vector<std::string> out;
        for (const auto& line : host->lines()) {
            if (line.is_object() && line.value("host", "") == "open_url") out.push_back(line["target"]);
        }
        return out;
    }

    // Reads the file itself, so a test can compare what was saved with what the host reports from
    // memory.
    json stored_accounts() const { return json::parse(testing::read_file(accounts_file())); }

    // The order matters: the server needs the certificates when it starts, and the host, declared
    // last, is stopped first, while its server and home folder still exist.
    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    std::unique_ptr<TestServer> server = TestServer::start_https(*certs);
    testing::TempDir home;
    std::unique_ptr<HostProcess> host;
};

TEST_F(BrowserSignIn, MockModeAddsTheFixtureAccountsInOrderAndSelectsTheFirst) {
    start_mock();
    auto first = ok("mc_add_account");
    EXPECT_EQ(first["uuid"], kAlexis);
    EXPECT_EQ(first["name"], "AlexisCrafts");
    EXPECT_TRUE(first["skin_url"].is_null());
    EXPECT_EQ(first["mock"], true);
    EXPECT_EQ(first["needs_reauth"], false);
    // A lower bound in Unix seconds, from the year 2020, so a zero or a small counter doesn't pass
    // as a time.
    EXPECT_GT(first["added_at"].get<std::uint64_t>(), 1'600'000'000u);
    // Mock mode reports just these two steps; the real sign-in below also goes through
    // "exchanging" and "done".
    EXPECT_EQ(statuses(), (std::vector<std::string>{"browser", "xbox"}));
    EXPECT_EQ(ok("settings_get")["selected_account"], kAlexis);

    // A second account leaves the selection alone.
    EXPECT_EQ(ok("mc_add_account")["uuid"], kLexi);
    EXPECT_EQ(ok("settings_get")["selected_account"], kAlexis);
    EXPECT_EQ(json::parse(testing::read_file(settings_file()))["selected_account"], kAlexis);

    // Both fixture accounts are in the list by now, so a third add has nothing left to give.
    auto all_there = host->call("mc_add_account");
    EXPECT_FALSE(all_there["ok"].get<bool>());
    EXPECT_EQ(all_there["value"], rejection("conflict", "All mock accounts are already added"));

    // A removed fixture account comes back, now behind the one that stayed.
    ok("mc_remove_account", {{"uuid", kAlexis}});
    EXPECT_EQ(ok("mc_add_account")["uuid"], kAlexis);
    auto listed = ok("mc_accounts");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["uuid"], kLexi);
    EXPECT_EQ(listed[1]["uuid"], kAlexis);
    // The saved file has to match in order as well as content.
    EXPECT_EQ(stored_accounts(), listed);
    // Removing the selected account moved the selection to the one that stayed, and adding it
    // again doesn't win it back.
    EXPECT_EQ(ok("settings_get")["selected_account"], kLexi);

    // No browser, no exchange, no secrets.
    statuses();
    EXPECT_TRUE(opened_anything().empty());
    EXPECT_EQ(ok("__rig_keychain_entries"), json::object());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(BrowserSignIn, ASelectionThatCannotBeSavedFailsTheAddButKeepsTheAccount) {
    start_mock();
    // Once the host holds its settings, a folder where settings.json stands makes every save fail.
    ok("settings_get");
    // The file has to go first, since a folder can't be made under a name that a file holds.
    std::filesystem::remove(app_dir() / "settings.json");
    // The file inside keeps the folder from being empty, so it can't simply be replaced by a new
    // settings file.
    testing::write_file(app_dir() / "settings.json" / "blocker", "x");

    auto reply = host->call("mc_add_account");
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["value"]["kind"], "io") << reply.dump();
    // The failed save must not leave the selection set in memory either, or the host and its file
    // would disagree.
    EXPECT_TRUE(ok("settings_get")["selected_account"].is_null());
    auto listed = ok("mc_accounts");
    // The account is stored before the selection is tried, and the failure doesn't undo it.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["uuid"], kAlexis);
    EXPECT_EQ(stored_accounts(), listed);
}

TEST_F(BrowserSignIn, RealSignInRunsFromTheBrowserToTheSelectedAccount) {
    serve_microsoft_and_xbox();
    // The spaces around the client id must be trimmed; the checks below expect "client-123". Port
    // 0 asks the system for a free port, so the real one has to be read from the address that is
    // opened.
    start({{"VORN_MS_CLIENT_ID", " client-123 "}, {"VORN_MS_REDIRECT", "http://localhost:0/auth"}});

    begin_add(1000);
    const std::string address = opened_address();
    ASSERT_TRUE(address.starts_with(server->base_url() + "/consumers/oauth2/v2.0/authorize?")) << address;
    auto query = query_of(address);
    EXPECT_EQ(query["client_id"], "client-123");
    EXPECT_EQ(query["scope"], "XboxLive.signin offline_access");
    EXPECT_EQ(query["code_challenge_method"], "S256");
    const std::string redirect_uri = query["redirect_uri"];
    ASSERT_TRUE(redirect_uri.starts_with("http://localhost:") && redirect_uri.ends_with("/auth")) << redirect_uri;
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(17)));
    EXPECT_NE(port, 0);
    EXPECT_EQ(next_status(), "browser");

    // A stale link is turned away and the sign-in keeps waiting for the real one.
    EXPECT_EQ(browser_visits(port, "/auth?code=OLD&state=stale"), "HTTP/1.1 400 Bad Request");
    // Sends back the state from the opened address, which is what sets this visit apart from the
    // stale one.
    EXPECT_EQ(browser_visits(port, "/auth?code=THE-CODE&state=" + query["state"]), "HTTP/1.1 200 OK");

    auto reply = reply_to(1000);
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["value"]["uuid"], kProfileUuid);
    EXPECT_EQ(reply["value"]["name"], "Notch");
    EXPECT_EQ(reply["value"]["mock"], false);
    // "browser" was already taken by next_status, so only the steps after it are left.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"exchanging", "xbox", "done"}));
    EXPECT_TRUE(refused(port));

    // The code is redeemed with the same redirect address and the verifier behind the challenge.
    std::optional<testing::RecordedRequest> token_request;
    // Looks through all recorded requests, because the Xbox and Minecraft calls follow the token
    // call. If there were several token calls, the last would be kept.
    for (const auto& r : server->requests()) {
        if (r.target == "/consumers/oauth2/v2.0/token") token_request = r;
    }
    ASSERT_TRUE(token_request);
    auto form = form_of(token_request->body);
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["code"], "THE-CODE");
    EXPECT_EQ(form["client_id"], "client-123");
    EXPECT_EQ(form["redirect_uri"], redirect_uri);
    // In PKCE with S256 the challenge is a hash of the verifier. Hashing the verifier from the
    // token request must give the challenge from the opened address, so both come from the same
    // sign-in.
    EXPECT_EQ(pkce_s256_challenge(form["code_verifier"]), query["code_challenge"]);

    EXPECT_EQ(ok("settings_get")["selected_account"], kProfileUuid);
    // The list must hold exactly the account that the add returned, and nothing else.
    EXPECT_EQ(ok("mc_accounts"), json::array({reply["value"]}));
    EXPECT_EQ(stored_accounts(), json::array({reply["value"]}));
    auto secrets = ok("__rig_keychain_entries");
    EXPECT_TRUE(secrets.contains("ms-refresh:" + std::string(kProfileUuid))) << secrets.dump();
    EXPECT_TRUE(secrets.contains("mc-token:" + std::string(kProfileUuid))) << secrets.dump();
}

TEST_F(BrowserSignIn, OneSignInAtATimeAndTheCancelReachesIt) {
    // The redirect setting can't be used, yet the sign-in below still opens with a localhost
    // address and a port, so a bad value falls back to a default and doesn't fail the add.
    start({{"VORN_MS_REDIRECT", "not an address"}});
    EXPECT_TRUE(ok("mc_cancel_sign_in").is_null());  // nothing pending

    // Sent without waiting: host->call would block until the sign-in ended, and nobody could then
    // cancel it.
    begin_add(1000);
    auto first = query_of(opened_address());
    const auto first_port = static_cast<std::uint16_t>(std::stoi(first["redirect_uri"].substr(17)));

    // A second add while the first waits is turned away before it opens anything.
    auto second = host->call("mc_add_account");
    EXPECT_EQ(second["ok"], false);
    EXPECT_EQ(second["value"], rejection("conflict", "A Microsoft sign-in is already running"));
    EXPECT_EQ(opened_anything().size(), 1u);

    // The first is still the one a cancel reaches; its listener is gone afterwards.
    EXPECT_TRUE(ok("mc_cancel_sign_in").is_null());
    // The cancel has its own reply; the add that it stopped ends separately, under the id it was
    // sent with.
    EXPECT_EQ(reply_to(1000)["value"], rejection("cancelled", "Cancelled"));
    EXPECT_TRUE(refused(first_port));

    // Once it has ended, the next one starts, ends in the browser, and the one after it is free again.
    begin_add(1001);
    auto third = query_of(opened_address());
    const auto third_port = static_cast<std::uint16_t>(std::stoi(third["redirect_uri"].substr(17)));
    // The user said no, with the right state. The browser still gets a normal page with 200, while
    // the add ends as cancelled, just as it does after mc_cancel_sign_in.
    EXPECT_EQ(browser_visits(third_port, "/?error=access_denied&state=" + third["state"]), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply_to(1001)["value"], rejection("cancelled", "Cancelled"));
    begin_add(1002);
    // The address isn't needed, but the wait is: a cancel sent earlier could find nothing pending,
    // and the add would then go on waiting.
    opened_address();
    EXPECT_TRUE(ok("mc_cancel_sign_in").is_null());
    EXPECT_EQ(reply_to(1002)["value"], rejection("cancelled", "Cancelled"));

    // No sign-in here got as far as "exchanging", which fits the empty request record below.
    for (const auto& step : statuses()) EXPECT_EQ(step, "browser");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(accounts_file()));
    EXPECT_TRUE(ok("settings_get")["selected_account"].is_null());
}

TEST_F(BrowserSignIn, FailuresBeforeTheBrowserOpens) {
    // Holds the fixed redirect port as another program would.
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor listens from here to the end of the
    // test, so the host can't bind the same port.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = taken.local_endpoint().port();

    // Only the start of the message is compared, since the text after "File error: " comes from
    // the system and can vary.
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        const char* kind;
        std::string message_start;
    };
    const Case cases[] = {
        {"blank client id", {{"VORN_MS_CLIENT_ID", "   "}}, "not_configured",
         "Microsoft sign-in is not configured in this build (VORN_MS_CLIENT_ID)."},
        {"redirect port taken", {{"VORN_MS_REDIRECT", "http://localhost:" + std::to_string(port) + "/auth"}}, "io",
         "File error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        start(c.env);
        auto reply = host->call("mc_add_account");
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["value"]["kind"], c.kind);
        EXPECT_TRUE(reply["value"]["message"].get<std::string>().starts_with(c.message_start)) << reply.dump();
        // Both failures come before the first step is reported, so not even "browser" may show up.
        EXPECT_TRUE(statuses().empty());
        EXPECT_TRUE(opened_anything().empty());
        // A failed add must leave nothing pending; the cancel finds nothing to stop and still
        // succeeds.
        EXPECT_TRUE(ok("mc_cancel_sign_in").is_null());
        // Ends this process before the next case. Otherwise start() would launch the new host on
        // the same home folder while the old one still ran, because the old one is released only
        // after the new one is built.
        host.reset();
    }
}

}  // namespace
}  // namespace vorn
