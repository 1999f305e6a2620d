#pragma once

// What the service says about itself rather than about the user: how advertising is set up and
// whether the service is up. Neither request carries the session.

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/types/content_types.h"

namespace vorn {

// The service's advertising configuration; the default one (advertising off) whenever it cannot
// be had, so this never fails.
boost::asio::awaitable<AdsConfig> ads_config(ApiClient& client);

// The service's health. A 503 is an answer, not a failure: the service is down. Every other
// failure is passed on.
boost::asio::awaitable<Result<Health>> api_health(ApiClient& client);

// {"status": "down"} with the other fields null.
Health health_down();

}  // namespace vorn
