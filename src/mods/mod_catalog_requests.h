#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "mods/mod_catalog.h"

namespace vorn {

// "/mods?" and the form-encoded pairs of the query: the trimmed words, the category as "tag",
// a sort the catalogue knows, the page (at least 1) and the page size (1 to 50).
std::string mods_search_path(const ModQuery& query);

// The catalogue is read the same way signed in or not: no session, no refresh.

boost::asio::awaitable<Result<Page>> search_mod_catalog(ApiClient& client, ModQuery query);

boost::asio::awaitable<Result<ModDetail>> fetch_mod_detail(ApiClient& client, std::string slug);

}  // namespace vorn
