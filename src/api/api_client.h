#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/api_types.h"
#include "api/known_secrets.h"
#include "api/mock/mock_backend.h"
#include "api/types/account_types.h"
#include "app/events.h"
#include "platform/credential_store.h"
#include "runtime/async_mutex.h"
#include "runtime/async_rw_lock.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

// The one client of the maker's service, shared by every task for the life of the process.
struct ApiClient {
    EventEmitter* app = nullptr;  // outlives the client; none in tests without a page
    std::string api_base;    // never ends in "/"
    std::string user_agent;  // "Vorn Launcher <version> / <os>"
    bool allow_plain_http = false;
    std::shared_ptr<HttpClient> http;
    // The outside services (Microsoft, Xbox Live, Minecraft services, Mojang) that are called
    // directly through `http`, never through the service's base address.
    ServiceHosts hosts;

    std::mutex mock_lock;  // held only while one mock request is answered
    MockStatePtr mock_state;
    bool mock_poisoned = false;  // a mock answer failed half-way; the state is no longer trusted
    std::atomic<bool> mock_mode{false};

    // The signed-in session. `session_lock` is held only to copy or replace it, never across a
    // request; `refresh_lock` serialises refreshes, is held for a whole refresh and is always
    // taken before `session_lock`.
    CredentialStore* credentials = nullptr;  // outlives the client; the only place tokens are kept
    AsyncRwLock session_lock;
    std::optional<StoredSession> session;
    AsyncMutex refresh_lock;
    // What of the user's secrets this run has held, to be redacted from what is shown or shared.
    KnownSecrets known_secrets;
};

// Total limit of one service request: connecting, sending and reading the whole answer.
inline constexpr std::chrono::seconds kApiRequestTimeout{20};
inline constexpr std::chrono::seconds kApiConnectTimeout{10};

// `http_options` may carry settings of the test build (an extra trusted authority); the agent
// texts and time-outs are the client's own.
Result<std::unique_ptr<ApiClient>> build_api_client(boost::asio::any_io_executor executor,
                                                    EventEmitter* app, std::string api_base,
                                                    bool mock_mode, HttpClientOptions http_options = {});

// Sends one request without the session; a 2xx answer or the error the service's answer maps to.
boost::asio::awaitable<Result<ApiResponse>> api_send(ApiClient& client, const ApiRequest& request);

// How long the mock backend pretends the network takes for a path.
std::chrono::milliseconds mock_delay_for(std::string_view path);

// The status, headers and body of the problem answer made from a refused mock request.
struct MockAnswer {
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::string body;
};
MockAnswer mock_problem_answer(const MockError& error);
MockAnswer mock_reply_answer(const MockReply& reply);

}  // namespace vorn
