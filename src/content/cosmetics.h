#pragma once

// The cosmetics catalogue, the user's own cosmetics and which of them sit in which slot. Nothing
// is kept here: every answer is the service's.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/types/content_types.h"

namespace vorn {

// Slot -> cosmetic id; a slot without an id is sent as null, which takes its cosmetic off.
using EquipRequest = std::map<std::string, std::optional<std::string>>;

// GET /cosmetics, without the session.
boost::asio::awaitable<Result<std::vector<Cosmetic>>> cosmetics_catalog(ApiClient& client);

// One request with the session whose answer is the user's cosmetics; an empty answer or a 204 is
// malformed, not "nothing owned".
boost::asio::awaitable<Result<MyCosmetics>> request_my_cosmetics(ApiClient& client, HttpMethod method,
                                                                 std::string path,
                                                                 std::optional<Json> body = std::nullopt);

boost::asio::awaitable<Result<MyCosmetics>> cosmetics_mine(ApiClient& client);

// Makes `wanted` the whole equipment: slots the service has filled but `wanted` leaves out are
// emptied. Answers what the service holds afterwards.
boost::asio::awaitable<Result<MyCosmetics>> cosmetics_equip(ApiClient& client,
                                                            std::map<std::string, std::string> wanted);

// The slots to send: every slot of `current` that `wanted` leaves out, without an id, then every
// slot of `wanted` with its id. The ids are the service's to judge.
EquipRequest merge_equipped(const std::map<std::string, std::string>& current,
                            const std::map<std::string, std::string>& wanted);

// {"equipped": {slot: id or null}}.
Json equip_body(const EquipRequest& slots);

}  // namespace vorn
