#pragma once

// Finding, matching and removing records in the mock state's lists of friends, friend requests
// and blocks. None of these refuses anything; the routes decide what a miss means.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/json_doc.h"

namespace vorn {

// The first record whose "user_id" text equals `user_id`, or none.
const Json* find_by_user_id(const std::vector<Json>& records, std::string_view user_id);

// A copy of the record's "display_name" (null when it has none), or none without a record.
std::optional<Json> display_name_of(const Json* record);

// `earlier` when set; else user.display_name of the first incoming, then the first outgoing
// request from `user_id`; else none.
std::optional<Json> request_display_name(const std::vector<Json>& incoming, const std::vector<Json>& outgoing,
                                         std::string_view user_id, std::optional<Json> earlier);

bool has_user_id(const std::vector<Json>& records, std::string_view user_id);

// Every record whose "user_id" equals `user_id` goes; the rest keep their order.
void remove_by_user_id(std::vector<Json>& records, std::string_view user_id);

// Every request whose user.user_id equals `user_id` goes.
void remove_requests_by_user_id(std::vector<Json>& requests, std::string_view user_id);

// The record's "display_name" equals `name` with ASCII letters folded.
bool display_name_matches(const Json& record, std::string_view name);

std::optional<std::size_t> position_by_user_name(const std::vector<Json>& requests, std::string_view name);
bool has_user_name(const std::vector<Json>& requests, std::string_view name);

// The first request whose "id" text equals `id`.
std::optional<std::size_t> position_by_id(const std::vector<Json>& requests, std::string_view id);

}  // namespace vorn
