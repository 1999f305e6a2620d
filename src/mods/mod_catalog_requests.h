#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "mods/mod_catalog.h"

namespace vorn {

// The catalogue is read the same way signed in or not: no session, no refresh.

boost::asio::awaitable<Result<Page>> search_mod_catalog(ApiClient& client, ModQuery query);

boost::asio::awaitable<Result<ModDetail>> fetch_mod_detail(ApiClient& client, std::string slug);

}  // namespace vorn
