#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/session.h"
#include "app/app_state.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/test_server.h"

namespace vorn::testing {

// The session a signed-in test stores: its access token goes out as "Bearer access-1".
inline const StoredSession kSignedInSession{"access-1", "refresh-1", 0};

// The common ground of the account, friends and presence tests: an application state whose service
// client talks to a loopback server under "/v1", with a shell that records the page's events and
// credentials kept in memory. Signed out until `sign_in` stores a session as a sign-in would.
class SignedInFixture : public ::testing::Test {
protected:
    void SetUp() override { use_service(server->base_url() + "/v1"); }

    // A fresh service client for the service at `base`, with no session yet.
    void use_service(const std::string& base);
    void sign_in(StoredSession session = kSignedInSession);

    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    RecordingShell shell;
    MemoryCredentialStore credentials;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

}  // namespace vorn::testing
