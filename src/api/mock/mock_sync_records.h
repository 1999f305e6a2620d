#pragma once

// The record work of the sync, export and link routes: the synced-blob store's lists and
// revision headers, the decoding of a blob key, the friend summaries of the export and the
// finders of the linked Minecraft accounts. None of these refuses anything; the routes decide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/mock/mock_state.h"

namespace vorn {

// {key, rev, size, updated_at} per entry, in the map's own order; updated_at is `now`.
std::vector<Json> mock_sync_list(const std::unordered_map<std::string, SyncEntry>& blobs, std::string_view now);

// {key, revision} per entry, in the map's own order.
std::vector<Json> mock_sync_export(const std::unordered_map<std::string, SyncEntry>& blobs);

// Stable sort by the text under "key" in byte order; a record without one sorts as "".
void sort_by_key_text(std::vector<Json>& records);

// "etag" with the quoted revision, then "vorn-revision" with the bare one.
HttpHeaders sync_revision_headers(std::int64_t revision);

// The first header named "if-match" or "vorn-base-revision" (ASCII case ignored).
std::optional<std::string> find_base_revision_header(const HttpHeaders& headers);

// The base revision of such a header: trimmed, every leading "W/" and the quotes at both ends
// removed, then a signed decimal with an optional sign; none for anything else.
std::optional<std::int64_t> parse_base_revision(const std::optional<std::string>& header);

// One path segment read as the value of a form field: "+" is a space, "%XX" a byte, any other "%"
// stays, the value ends before the first "&", and bytes that are not UTF-8 become U+FFFD.
std::string decode_path_segment(std::string_view segment);

// {user_id, display_name, since} per friend record, same order.
Json mock_friend_summaries(const std::vector<Json>& friends);

std::optional<std::size_t> position_of_text(const std::vector<std::string>& texts, std::string_view text);

// The first object of `list` whose "name" text equals `name` with ASCII letters folded.
const Json* find_by_name_ignore_case(const Json& list, std::string_view name);

// Removes every linked account whose "uuid" equals `entry`'s "uuid" as JSON values.
void remove_same_uuid(Json& linked, const Json& entry);

// Removes every linked account whose uuid text equals `uuid` once every "-" is removed from
// both; entries whose uuid is no text stay.
void remove_minecraft_by_uuid(Json& linked, std::string_view uuid);

}  // namespace vorn
