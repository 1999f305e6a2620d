#pragma once

// The four shapes most service calls take: an authorised request answered by any JSON value, by
// the user (`Me`) or by the consents, and a public request answered by an acknowledgement. The
// callers name only the method, the path (ids already encoded) and the body.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/types/account_types.h"

namespace vorn {

// Any JSON value; an empty answer or a 204 is JSON null, which is a valid answer here.
Result<Json> read_json_answer(const ApiResponse& response);

boost::asio::awaitable<Result<Json>> api_authed_value(ApiClient& client, HttpMethod method, std::string path,
                                                      std::optional<Json> body = std::nullopt);
boost::asio::awaitable<Result<Me>> api_authed_me(ApiClient& client, HttpMethod method, std::string path,
                                                 std::optional<Json> body = std::nullopt);
boost::asio::awaitable<Result<ConsentsResp>> api_authed_consents(ApiClient& client, HttpMethod method,
                                                                 std::string path,
                                                                 std::optional<Json> body = std::nullopt);
// Sent without the session and without a bearer token.
boost::asio::awaitable<Result<Accepted>> api_public_accepted(ApiClient& client, HttpMethod method, std::string path,
                                                             std::optional<Json> body = std::nullopt);

}  // namespace vorn
