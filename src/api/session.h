#pragma once

// The one signed-in session with the service: kept in the ApiClient and in the credential store,
// refreshed when its access token is about to expire or is refused, ended everywhere when the
// service refuses the refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/api_types.h"
#include "api/types/account_types.h"
#include "app/events.h"

namespace vorn {

// A token that expires within this many seconds is refreshed before it is used.
inline constexpr std::uint64_t kRefreshAheadSeconds = 30;

// Tells the page that the session has ended; the payload is null.
inline constexpr std::string_view kSignedOutEvent = "auth://signed-out";

// "vorn-session-mock" in mock mode, else "vorn-session"; read at the moment of each use.
std::string_view session_entry_name(const ApiClient& client);

// The current access token, refreshed first when it expires within kRefreshAheadSeconds; kind
// unauthorized when nobody is signed in.
boost::asio::awaitable<Result<std::string>> api_access_token(ApiClient& client);

// Sends `request` with the session's bearer token. A refused token is refreshed once and the
// request sent once more; the second answer is final.
boost::asio::awaitable<Result<ApiResponse>> api_send_authed(ApiClient& client, ApiRequest request);

// Replaces the session through POST /auth/refresh unless another task already replaced
// `stale_token`. A refusal (unauthorized, or 400/401/403) ends the session and tells the page;
// any other failure keeps it.
boost::asio::awaitable<Result<void>> api_refresh_session(ApiClient& client, std::string stale_token);

// The session to keep from a sign-in or refresh answer; the session id and CSRF value are dropped.
Result<StoredSession> session_from_tokens(const TokenResp& tokens);

// Writes the session (or its removal) to the credential store, then to memory. A store that fails
// leaves memory as it was.
boost::asio::awaitable<Result<void>> store_session(ApiClient& client, std::optional<StoredSession> session);

// Replaces the in-memory session only: for the restore at start, which has just read it from the
// store, and for the switch of mock mode, which forgets it without touching the store.
boost::asio::awaitable<void> set_session_in_memory(ApiClient& client, std::optional<StoredSession> session);

void emit_signed_out(EventEmitter* app);

}  // namespace vorn
