#pragma once

// One loopback HTTPS server that plays the Vorn service and the outside services alike, and an
// application state whose clients point at it, with accounts.json in a temporary folder and the
// secrets in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "unit/runtime/task_runner.h"

namespace vorn::testing {

class OutsideServicesTest : public ::testing::Test {
protected:
    // Builds the state; a test that needs accounts.json writes it first. The Vorn service lives
    // under "/v1" of the server.
    void start_state() {
        HttpClientOptions options;
        options.test_ca_file = certs->ca_file().string();
        auto api = build_api_client(runtime.executor(), nullptr, server->base_url() + "/v1", false, std::move(options));
        ASSERT_TRUE(api);
        st->api = std::move(*api);
        st->api->credentials = &credentials;
        for (auto* host : {&st->api->hosts.microsoft_login, &st->api->hosts.xbox_user_auth, &st->api->hosts.xsts,
                           &st->api->hosts.minecraft_services, &st->api->hosts.mojang_session}) {
            *host = server->base_url();
        }
        st->accounts = AccountStore::load(accounts_file);
        st->executor = runtime.executor();
    }

    template <typename T>
    Result<T> run(boost::asio::awaitable<Result<T>> task) {
        auto out = run_task(runtime, std::move(task));
        if (!out) return fail(AppError::internal("the task never finished"));
        return std::move(*out);
    }

    RecordedRequest request_to(std::string_view target) {
        for (const auto& r : server->requests()) {
            if (r.target == target) return r;
        }
        ADD_FAILURE() << "no request to " << target;
        return {};
    }

    std::shared_ptr<const TestCertificates> certs = TestCertificates::generate();
    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_https(*certs);
    TempDir dir;
    std::filesystem::path accounts_file = dir / "accounts.json";
    MemoryCredentialStore credentials;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

}  // namespace vorn::testing
