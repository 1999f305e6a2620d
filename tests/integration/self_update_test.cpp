/*
 * Runs the launcher's update check and install against a loopback server that plays both the
 * release endpoint and the package host. The fixture points an AppState at that server, gives it
 * the public key of a throwaway signer and puts a small file in a temporary folder as the
 * installed program. A test routes an offer and usually a package, runs the task to its end, and
 * then compares the result with the file on disk, the restart count, the recorded progress events
 * and the requests the server saw.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/app_state.h"
#include "runtime/runtime.h"
#include "support/minisign_signer.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "unit/runtime/task_runner.h"
#include "updater/minisign.h"
#include "updater/self_update.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::MinisignSigner;
using testing::read_file;
using testing::RecordedRequest;
using testing::RecordingShell;
using testing::TempDir;
using testing::TestResponse;
using testing::TestServer;
using testing::write_file;

// The last part is the version of the running launcher, which the tests also expect in the
// User-Agent and in current_version. All of these have to change together.
constexpr std::string_view kEndpointPath = "/v1/releases/launcher/linux/x86_64/0.1.19";

TestResponse bytes_response(std::string body) {
    TestResponse response;
    response.body = std::move(body);
    return response;
}

// What the endpoint answers when nothing is newer.
TestResponse no_content() {
    TestResponse response;
    response.status = 204;
    return response;
}

// A program of a realistic size, so that it arrives in many pieces.
std::string make_package(char fill) {
    // The literal is split because a hex escape takes in all the hex digits that follow it:
    // written in one piece, the E of ELF would become part of the number.
    std::string bytes = "\x7f" "ELF new launcher ";
    // Pads the short header to 700,000 bytes. Packages made with different fill characters have
    // the same size but different content, so a signature for one does not fit another.
    bytes.resize(700'000, fill);
    return bytes;
}

// Each test gets its own server, state and program file, while the two key pairs are shared by the
// suite. Install and check work on the state in st, so a test changes the conditions by editing st
// or the server's routes before calling them.
class SelfUpdateTest : public ::testing::Test {
protected:
    // The keys are made once, since the tests only sign with them and read their public halves.
    // The stranger's key is just as valid, but the state never holds it, so its signatures stand
    // for a wrong signer.
    static void SetUpTestSuite() {
        signer = new MinisignSigner();
        stranger = new MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete signer;
        delete stranger;
    }

    void SetUp() override {
        auto api = build_api_client(runtime.executor(), &shell, server->base_url() + "/v1", false);
        ASSERT_TRUE(api.has_value());
        st->api = std::move(*api);
        st->env.api_base = server->base_url() + "/v1";
        st->env.updater_pubkey = signer->public_key_base64();
        st->shell = &shell;
        st->executor = runtime.executor();
        write_file(program, "old launcher");
        // The mode is set explicitly so that the successful install can show that the new file
        // ends up executable with 0755 as well.
        fs::permissions(program, fs::perms(0755));
    }

    // The flag is process-wide: a failed assertion must not leave it set for the next test.
    void TearDown() override { st->data_move_running = false; }

    // Offers version 0.2.0 with the package at /pkg, signed as given.
    void offer_release(const std::string& signature, std::string extra = "") {
        // Doubled braces are literal braces for fmt. The extra text lands directly before
        // "platforms", so it must be empty or a complete member ending in a comma.
        server->route("GET", std::string(kEndpointPath),
                      TestResponse::json(fmt::format(R"({{"version":"0.2.0","notes":"Faster.",{}"platforms":{{)"
                                                     R"("linux-x86_64":{{"url":"{}/pkg","signature":"{}"}}}}}})",
                                                     extra, server->base_url(), signature)));
    }

    // The restart only counts, so the test process lives on. The callback holds this fixture's
    // address, so the fixture has to outlive the install it is given to.
    UpdateTarget target() {
        return UpdateTarget{.program = program, .restart = [this] { restarts++; }};
    }

    // A task that does not finish comes back as an empty optional. It is turned into an ordinary
    // error here, so the tests have one kind of failure to look at.
    Result<void> install() {
        auto out = testing::run_task(runtime, update_install(*st, target()));
        if (!out) return fail(AppError::internal("the install never finished"));
        return *out;
    }

    // There are three outcomes: an error, success without a value when there is no update, and
    // success with the release.
    Result<std::optional<UpdateInfo>> check() {
        auto out = testing::run_task(runtime, update_check(*st));
        if (!out) return fail(AppError::internal("the check never finished"));
        return *out;
    }

    std::vector<OrderedJson> progress_events() const {
        std::vector<OrderedJson> out;
        for (const auto& [name, payload] : shell.events()) {
            if (name == "update://progress") out.push_back(payload);
        }
        return out;
    }

    bool package_requested() const {
        auto requests = server->requests();
        return std::ranges::any_of(requests, [](const RecordedRequest& r) { return r.target == "/pkg"; });
    }

    void expect_program_untouched() {
        EXPECT_EQ(read_file(program), "old launcher");
        // Exactly one entry may be in the folder, the program itself. A partial download or a
        // backup copy left behind would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.path()), fs::directory_iterator()), 1)
            << "something was left beside the program";
        EXPECT_EQ(restarts, 0);
    }

    static inline MinisignSigner* signer = nullptr;
    static inline MinisignSigner* stranger = nullptr;

    // Declared first and so destroyed last: the client and the state further down both hold the
    // executor taken from this runtime.
    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    RecordingShell shell;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
    TempDir install_dir;
    // Initialized from install_dir, so it has to stay declared after it.
    fs::path program = install_dir / "vorn";
    int restarts = 0;
};

TEST_F(SelfUpdateTest, GoodUpdateReplacesTheProgramAndRestarts) {
    const auto package = make_package('a');
    offer_release(signer->sign(package));
    server->serve_bytes("/pkg", package);

    auto installed = install();
    ASSERT_TRUE(installed.has_value()) << app_error_message(installed.error());
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.path()), fs::directory_iterator()), 1);

    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    // Starting from 0 with a strict comparison means that the first event must already report some
    // bytes and that no event repeats a count. The last one must reach the full 700,000.
    std::uint64_t last = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["total"], package.size());
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
        last = e["downloaded"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, package.size());

    auto asked = server->requests().front();
    EXPECT_EQ(asked.target, kEndpointPath);
    EXPECT_EQ(asked.header("Accept"), "application/json");
    EXPECT_TRUE(asked.header("User-Agent").starts_with("Vorn Launcher 0.1.19")) << asked.header("User-Agent");
}

TEST_F(SelfUpdateTest, PackageWithoutContentLengthReportsNoTotal) {
    const auto package = make_package('b');
    // Uses the legacy signature form, so that path is covered too. The comment still needs its
    // "file:" field after the tab, because the install takes the version and platform from it and
    // refuses a signature without one.
    offer_release(signer->sign(package, "legacy form\tfile:vorn-0.2.0-linux-x86_64", /*legacy=*/true));
    TestResponse chunked;
    chunked.headers = {{"Content-Type", "application/octet-stream"}, {"Transfer-Encoding", "chunked"}};
    chunked.body = package;
    // 700,000 bytes in pieces of 65,536 make ten full chunks and a shorter eleventh. Chunked
    // transfer carries no length, so the total in each event has to be null, not 0 or a guess.
    chunked.drip = testing::DripSpec{.chunk_bytes = 64 * 1024, .interval = std::chrono::milliseconds(0)};
    server->route("GET", "/pkg", chunked);

    auto installed = install();
    ASSERT_TRUE(installed.has_value()) << app_error_message(installed.error());
    EXPECT_EQ(read_file(program), package);
    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e.dump();
    EXPECT_EQ(events.back()["downloaded"], package.size());
}

TEST_F(SelfUpdateTest, BadPackagesChangeNothing) {
    const auto package = make_package('c');
    // The message for a wrong key names both keys, so their ids are worked out here from the same
    // public keys to build the expected text.
    const auto other_id = minisign_key_id_text(parse_minisign_public_key(stranger->public_key_base64())->key_id);
    const auto our_id = minisign_key_id_text(parse_minisign_public_key(signer->public_key_base64())->key_id);

    TestResponse truncated;
    truncated.body = package;
    // The connection ends after 350,000 of the 700,000 bytes, while the signature is right for the
    // whole package. The failure therefore comes from the download.
    truncated.cut_after_bytes = package.size() / 2;
    TestResponse missing;
    missing.status = 404;
    missing.body = "<html>gone</html>";

    struct Case {
        const char* label;
        std::string signature;
        TestResponse download;
        std::string detail;  // empty: only the "update: " form is fixed (the client's own text)
    };
    const Case cases[] = {
        {"signature of other bytes", signer->sign(make_package('x')), bytes_response(package),
         "update: the package does not match its signature"},
        {"signed with a key that is not the launcher's", stranger->sign(package), bytes_response(package),
         "update: the package was signed with key " + other_id + ", not with the launcher's key " + our_id},
        {"download cut short", signer->sign(package), truncated, ""},
        {"download refused", signer->sign(package), missing, "update: the package download answered with status 404"},
        {"signature that is no signature", testing::base64_encode("just text"), bytes_response(package),
         "update: the signature is not a minisign signature"},
    };
    // The program file is not restored between cases, so each one starts from what the case before
    // left. That is why the untouched check runs inside the loop.
    for (const auto& c : cases) {
        offer_release(c.signature);
        server->route("GET", "/pkg", c.download);
        auto installed = install();
        ASSERT_FALSE(installed.has_value()) << c.label;
        EXPECT_EQ(installed.error().kind, ErrorKind::Network) << c.label;
        if (c.detail.empty()) {
            EXPECT_TRUE(installed.error().detail.starts_with("update: ")) << c.label << ": " << installed.error().detail;
            // The text for a broken download comes from the HTTP client, which could include the
            // URL; the message must not carry the server's address.
            EXPECT_EQ(installed.error().detail.find(server->base_url()), std::string::npos) << "the address leaked";
        } else {
            EXPECT_EQ(installed.error().detail, c.detail) << c.label;
        }
        expect_program_untouched();
    }
    // A failed install holds nothing: the next one goes ahead.
    offer_release(signer->sign(package));
    server->serve_bytes("/pkg", package);
    EXPECT_TRUE(install().has_value());
}

// A package signed for another release or platform is genuine but not this update: whoever answers
// for the update server could otherwise re-offer an old build with known holes as "0.2.0".
TEST_F(SelfUpdateTest, SignedPackagesOfAnotherReleaseChangeNothing) {
    const auto package = make_package('d');
    const std::pair<const char*, const char*> cases[] = {
        {"timestamp:0\tfile:vorn-0.1.5-linux-x86_64", "update: the signed package is not version 0.2.0"},
        {"timestamp:0\tfile:vorn-0.2.0-windows-x86_64.exe", "update: the signed package is not for linux-x86_64"},
        {"timestamp:0", "update: the signature names no signed file"},
    };
    // Each signature is made with the launcher's own key over exactly the bytes served. Only the
    // signed comment differs, so the error kind is integrity here and not the network kind of the
    // bad packages above.
    for (const auto& [comment, detail] : cases) {
        offer_release(signer->sign(package, comment));
        server->serve_bytes("/pkg", package);
        auto installed = install();
        ASSERT_FALSE(installed.has_value()) << comment;
        EXPECT_EQ(installed.error(), AppError::integrity(detail)) << comment;
        expect_program_untouched();
    }

    // A release that is not newer than the running one is no update at all: nothing is fetched.
    server->route("GET", std::string(kEndpointPath),
                  TestResponse::json(fmt::format(R"({{"version":"0.1.19","url":"{}/pkg","signature":"{}"}})",
                                                 server->base_url(), signer->sign(package))));
    // The cases above did download the package. Without clearing the record, the check for a
    // package request would find those older ones.
    server->clear_requests();
    EXPECT_EQ(install().error(), AppError::not_found("No update available"));
    EXPECT_FALSE(package_requested());
    expect_program_untouched();
}

TEST_F(SelfUpdateTest, RefusalsComeBeforeAnyDownload) {
    offer_release(signer->sign("whatever"));

    // The installed program sits where this user must not write.
    auto blocked = update_install(*st, UpdateTarget{.program = "/usr/bin/vorn-update-test", .restart = [] {}});
    auto refused = testing::run_task(runtime, std::move(blocked));
    // Two levels are checked: the task finished, and its result is an error.
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(refused->error().kind, ErrorKind::Io);
    EXPECT_TRUE(refused->error().detail.starts_with("the launcher is installed in /usr/bin")) << refused->error().detail;

    st->data_move_running = true;
    auto moving = install();
    ASSERT_FALSE(moving.has_value());
    EXPECT_EQ(moving.error(), AppError::conflict("Wait for the data folder move to finish before updating the launcher"));
    // Cleared before the next step, so that the refusal there can only come from the running game.
    st->data_move_running = false;

    // The entry has no process id, and it still has to block the update: being listed is enough.
    st->games.insert({.game = RunningGame{.instance_id = "a1b2c3d4e5",
                                          .profile_id = "p",
                                          .profile_name = "P",
                                          .pid = std::nullopt,
                                          .started_at = 0}});
    for (bool mock : {false, true}) {  // the game comes first, before even a simulated download
        st->api->mock_mode = mock;
        auto playing = install();
        ASSERT_FALSE(playing.has_value());
        EXPECT_EQ(playing.error(), AppError::conflict("Close the game before updating the launcher"));
    }

    EXPECT_FALSE(package_requested());
    EXPECT_TRUE(progress_events().empty());
    expect_program_untouched();
}

TEST_F(SelfUpdateTest, SecondInstallWhileOneRunsIsAConflict) {
    // The two promises hold the first install at a known point. The handler reports that the
    // request has arrived and then waits, so the second install is certain to start while the
    // first is still running.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future can be copied, which lets the route handler keep a copy of its own.
    auto released = release.get_future().share();
    server->route("GET", std::string(kEndpointPath), [&, released](const RecordedRequest&) {
        entered.set_value();
        released.wait();
        return no_content();
    });

    std::promise<Result<void>> first_done;
    auto first = first_done.get_future();
    runtime.spawn(testing::deliver_to(update_install(*st, target()), std::move(first_done)));
    entered.get_future().wait();

    auto second = install();
    ASSERT_FALSE(second.has_value());
    // The refusal has to come before any request: a second call to the handler would set the
    // entered promise twice, and that throws.
    EXPECT_EQ(second.error(), AppError::conflict("An update is already being installed"));

    release.set_value();
    ASSERT_EQ(first.wait_for(testing::kTaskDeadline), std::future_status::ready);
    // The blocked handler ends in a 204, so the first install finishes with its own answer,
    // unaffected by the refused one.
    EXPECT_EQ(first.get().error(), AppError::not_found("No update available"));

    // The slot is free again once the first install ended.
    server->route("GET", std::string(kEndpointPath), no_content());
    EXPECT_EQ(install().error(), AppError::not_found("No update available"));
}

TEST_F(SelfUpdateTest, CheckAnswersTheReleaseOrNothing) {
    offer_release(signer->sign("p"), R"("pub_date":"2025-01-15T12:00:00Z",)");
    auto found = check();
    ASSERT_TRUE(found.has_value()) << app_error_message(found.error());
    ASSERT_TRUE(found->has_value());
    // The current version is added by the launcher, not taken from the offer, and the date is
    // rewritten from "2025-01-15T12:00:00Z" into the longer form with a fraction and a full
    // offset.
    EXPECT_EQ(write_json(**found).dump(),
              R"({"version":"0.2.0","current_version":"0.1.19","notes":"Faster.","date":"2025-01-15 12:00:00.0 +00:00:00"})");

    server->route("GET", std::string(kEndpointPath), no_content());
    auto none = check();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // A 204 means there is no update, but an error status must not be read that way, or a failing
    // server would look like an up-to-date launcher.
    server->route("GET", std::string(kEndpointPath), TestResponse::text("down", 503));
    auto broken = check();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), AppError::network("update: the update server answered with status 503"));

    // An answer announced past the service's bound is refused at its head.
    TestResponse past_the_bound = TestResponse::json("{}");
    // The header announces one byte more than the bound and no body byte follows, so the refusal
    // can only rest on the announced length. Counting received bytes would never reach the bound.
    past_the_bound.headers.emplace_back("Content-Length", std::to_string(kMaxServiceAnswerBytes + 1));
    past_the_bound.cut_after_bytes = 0;
    server->route("GET", std::string(kEndpointPath), past_the_bound);
    auto huge = check();
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), AppError::network(fmt::format(
                                "update: unexpected response from server: the answer is larger than {} bytes",
                                kMaxServiceAnswerBytes)));
}

TEST_F(SelfUpdateTest, WithoutAKeyThereIsNoUpdaterAndNoRequest) {
    st->env.updater_pubkey.reset();
    // An offer is in place all the same, so the empty answer comes from the absent key and not
    // from a server with nothing to offer.
    offer_release(signer->sign("p"));
    auto checked = check();
    ASSERT_TRUE(checked.has_value());
    EXPECT_FALSE(checked->has_value());
    EXPECT_EQ(install().error(), AppError::not_found("No update available"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SelfUpdateTest, AnEndpointThatIsNoUrlIsInvalid) {
    // Only the address in env is changed; the client built in SetUp still has the working one. The
    // updater therefore has to take its endpoint from env.
    st->env.api_base = "not a url";
    auto checked = check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, ErrorKind::Invalid);
    EXPECT_TRUE(checked.error().detail.starts_with("bad url: ")) << checked.error().detail;
    auto installed = install();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), checked.error());
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace vorn
