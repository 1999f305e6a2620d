#pragma once

// The Minecraft services login: an XSTS token for a Minecraft services access token.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"
#include "microsoft/xbox/xbox_live.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

// The lifetime a login answer without one (or with 0) gets: one day.
inline constexpr std::uint64_t kDefaultMcTokenLifetime = 86'400;

struct McLoginAnswer {
    std::string access_token;
    std::uint64_t expires_in = 0;  // seconds; 0 when not given
};

template <>
struct JsonRecord<McLoginAnswer> {
    static constexpr std::string_view name = "McLoginAnswer";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("access_token", &McLoginAnswer::access_token),
                                                   defaulted("expires_in", &McLoginAnswer::expires_in));
};

// A Minecraft services access token and how long it lasts.
struct McLogin {
    std::string access_token;
    std::uint64_t lifetime = 0;  // seconds, never 0
};

// Logs in with the XSTS token and its user hash.
boost::asio::awaitable<Result<McLogin>> minecraft_login(HttpClient& http, const ServiceHosts& hosts, XboxToken xsts,
                                                        std::chrono::milliseconds timeout = kXboxRequestTimeout);

}  // namespace vorn
