// A signed-in session survives a restart of the launcher: sign-in stores it in a real
// gnome-keyring on a private session bus, a new launcher restores it from there, and sign-out
// removes it. Runs only under run_with_keyring.sh.

#include <gtest/gtest.h>

#include <cstdlib>

#include "account/auth_session.h"
#include "api/keychain.h"
#include "app/app_state.h"
#include "platform/linux/secret_service_store.h"
#include "runtime/runtime.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;

// Served both inside the sign-in reply and by `/v1/me`, so the restored user can be compared with
// the one who signed in.
constexpr std::string_view kMe = R"({"id":"u1","email":"a@b","display_name":"Ann"})";

// The null check comes first because building a string_view from a null pointer is undefined
// behaviour.
bool in_keyring_run() {
    const char* mode = std::getenv("VORN_TEST_KEYRING");
    return mode != nullptr && std::string_view(mode) == "unlocked";
}

// One run of the launcher: its own state, service client and keyring connection.
struct Launcher {
    // The client keeps a plain pointer to this launcher's `keyring`, which is declared before `st`
    // so that it is destroyed after it. The runtime whose executor is used here has to outlive the
    // launcher.
    explicit Launcher(Runtime& runtime, const std::string& api_base) {
        auto api = build_api_client(runtime.executor(), nullptr, api_base, false);
        EXPECT_TRUE(api);
        st->api = std::move(*api);
        st->api->credentials = &keyring;
        st->executor = runtime.executor();
    }
    SecretServiceStore keyring;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

TEST(AccountKeyring, ASignedInSessionSurvivesARestart) {
    if (!in_keyring_run()) GTEST_SKIP() << "needs run_with_keyring.sh (unlocked)";
    Runtime runtime;
    auto server = testing::TestServer::start_http();
    const std::string base = server->base_url() + "/v1";
    server->route("POST", "/v1/auth/login",
                  TestResponse::json(fmt::format(R"({{"user":{},"access_token":"acc","refresh_token":"ref"}})", kMe)));
    // Only the token from the sign-in gets the user; another gets a 401. The second launcher never
    // signs in, so it can pass only with the token read from the keyring.
    server->route("GET", "/v1/me", [](const testing::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer acc" ? TestResponse::json(std::string(kMe))
                                                         : TestResponse::json(R"({"code":"invalid_token"})", 401);
    });
    server->route("POST", "/v1/auth/logout", TestResponse::text("", 204));

    {
        // The block ends this launcher before the second is built, leaving the keyring to carry
        // the session across.
        Launcher first(runtime, base);
        auto me = testing::run_task(runtime, auth_login(*first.st, LoginInput{"a@b", "pw", std::nullopt, false}));
        ASSERT_TRUE(me && *me) << (me ? app_error_message(me->error()) : "never finished");
        // A separate store object reads the entry, so the check does not rest on anything the
        // first launcher's own store holds.
        SecretServiceStore other;
        // The sign-in reply names no expiry, which is stored as 0. A failed read becomes nullopt
        // and fails the comparison.
        EXPECT_EQ(keychain_get(&other, kSessionEntry).value_or(std::nullopt),
                  R"({"access_token":"acc","refresh_token":"ref","expires_at":0})");
    }

    Launcher second(runtime, base);
    auto restored = testing::run_task(runtime, auth_restore(*second.st));
    ASSERT_TRUE(restored && *restored) << (restored ? app_error_message(restored->error()) : "never finished");
    ASSERT_TRUE((*restored)->user);
    EXPECT_EQ((*restored)->user->display_name, "Ann");
    EXPECT_TRUE(presence_running(second.st->presence));

    auto out = testing::run_task(runtime, auth_logout(*second.st));
    ASSERT_TRUE(out && *out);
    // Here nullopt is the expected result, so a failed read is turned into other text; otherwise
    // it would pass for a removed entry.
    EXPECT_EQ(keychain_get(&second.keyring, kSessionEntry).value_or("still there"), std::nullopt);

    // A further restart after the sign-out must find nothing to restore, and that is a success
    // with an empty result, not an error.
    Launcher third(runtime, base);
    auto after = testing::run_task(runtime, auth_restore(*third.st));
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, RestoreResult{});
}

}  // namespace
}  // namespace vorn
