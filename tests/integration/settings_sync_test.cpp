// The settings the page saves that the service also keeps: the presence share choice follows to
// the service only while somebody is signed in, and the service's answer never undoes the save.

#include <gtest/gtest.h>

#include "api/session.h"
#include "app/app_state.h"
#include "app/settings_update.h"
#include "presence/presence_handle.h"
#include "runtime/cancel_signal.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

// Runs the settings code in-process on a real AppState, with an API client pointed at a local HTTP
// server and credentials held in memory. Tests save through `save`, then compare the local state
// with the requests the server recorded.
class SettingsSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The base URL ends in /v1, which is why `me_patches` looks for the target "/v1/me".
        auto built = build_api_client(runtime.executor(), nullptr, server->base_url() + "/v1", false);
        ASSERT_TRUE(built);
        st.api = std::move(*built);
        // A plain pointer to the fixture's own store, which has to outlive the client.
        st.api->credentials = &store;
        st.settings = std::make_unique<SettingsStore>(dir.path() / "settings.json", LoadedSettings{});
    }

    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on.
    void sign_in() {
        auto stored = testing::run_task(runtime, store_session(*st.api, StoredSession{"tok", "ref", 0}));
        ASSERT_TRUE(stored && *stored);
    }

    Result<LauncherSettings> save(bool share) {
        LauncherSettings wanted;
        wanted.share_server_address = share;
        auto out = testing::run_task(runtime, apply_page_settings(st, wanted));
        // Two layers of failure: an empty `out` means the task gave no result and is turned into
        // an error here, while an error from the save itself is passed on unchanged.
        if (!out) return fail(AppError::internal("the save never finished"));
        return std::move(*out);
    }

    // Bodies in the order the server lists them, so a test can check both how many updates went
    // out and what they said.
    std::vector<std::string> me_patches() const {
        std::vector<std::string> bodies;
        for (const auto& r : server->requests()) {
            if (r.method == "PATCH" && r.target == "/v1/me") bodies.push_back(r.body);
        }
        return bodies;
    }

    Runtime runtime;
    testing::TempDir dir;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    testing::MemoryCredentialStore store;
    // Declared last and so destroyed first, while the store, server, folder and runtime it works
    // with still exist.
    AppState st;
};

TEST_F(SettingsSyncTest, ShareChoiceGoesToTheServiceOnlyWhenItChangesWhileSignedIn) {
    server->route("PATCH", "/v1/me", TestResponse::json(R"({"id":"u1","email":"a@b.c","display_name":"Ann"})"));

    ASSERT_TRUE(save(true));  // nobody signed in: only the local flag moves
    EXPECT_TRUE(st.presence.share_server->load());
    EXPECT_TRUE(me_patches().empty());

    sign_in();
    ASSERT_TRUE(save(true));  // unchanged: nothing to tell
    EXPECT_TRUE(me_patches().empty());

    // Going from true to false while signed in is the first real change the service should hear
    // of, hence exactly one PATCH, whose body holds the share choice and no other setting.
    ASSERT_TRUE(save(false));
    EXPECT_FALSE(st.presence.share_server->load());
    auto patches = me_patches();
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(patches[0]), nlohmann::json({{"presence_share_server", false}}));
    // "tok" is the access token given in `sign_in`; the PATCH is also the last request the server
    // saw.
    EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer tok");
}

TEST_F(SettingsSyncTest, AFailingServiceDoesNotUndoTheSave) {
    sign_in();
    // The service answers 500, yet the save must report success and the stored settings must hold
    // the new choice.
    server->route("PATCH", "/v1/me", TestResponse::json(R"({"error":"boom"})", 500));
    auto saved = save(true);
    ASSERT_TRUE(saved) << app_error_message(saved.error());
    EXPECT_TRUE(saved->share_server_address);
    EXPECT_TRUE(st.settings->snapshot().share_server_address);
    // One request means the change was sent and not tried again before the save returned.
    EXPECT_EQ(me_patches().size(), 1u);
}

TEST_F(SettingsSyncTest, SwitchingModesForgetsTheSessionButKeepsItsStoredEntry) {
    sign_in();
    // The test keeps its own reference, so it can still ask whether the signal fired after the
    // connection holding the other one is dropped.
    auto presence_abort = std::make_shared<CancelSignal>();
    st.presence.connection = PresenceHandle::Connection{nullptr, presence_abort};

    auto switched = testing::run_task(runtime, switch_mock_mode(st, true));
    ASSERT_TRUE(switched && *switched);
    EXPECT_TRUE(presence_abort->fired());
    EXPECT_FALSE(st.presence.connection.has_value());
    // The mode is held in three places, the API client, the profiles and the saved settings, and
    // one switch has to move them all.
    EXPECT_TRUE(st.api->mock_mode.load());
    EXPECT_TRUE(st.profiles.mock.load());
    EXPECT_TRUE(st.settings->snapshot().mock_mode);
    EXPECT_FALSE(st.api->session.has_value());
    // Only the session in memory is dropped; the credential entry written by `sign_in` stays.
    EXPECT_TRUE(store.entries().contains("vorn-session"));

    // Nobody is signed in now, so a changed share choice stays local.
    ASSERT_TRUE(save(true));
    EXPECT_TRUE(me_patches().empty());
}

}  // namespace
}  // namespace vorn
