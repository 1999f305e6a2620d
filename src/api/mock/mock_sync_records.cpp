/*
 * Turns the synced-blob map into answer records, converts revisions to and from header text,
 * decodes blob keys and searches or prunes lists of accounts. An unordered_map has no fixed order,
 * so a list built from it needs sort_by_key_text before its order can be relied on. The optional
 * from find_base_revision_header feeds parse_base_revision, where a missing header and an
 * unreadable one both end as none. No state is kept between calls.
 */
#include "api/mock/mock_sync_records.h"

#include <algorithm>
#include <charconv>

#include "api/api_types.h"
#include "api/mock/mock_json.h"
#include "api/mock/mock_request.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kIfMatch = "if-match";
constexpr std::string_view kBaseRevision = "vorn-base-revision";
constexpr std::string_view kWeakPrefix = "W/";

// The value 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign
// before using it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string without_dashes(std::string_view text) {
    std::string out(text);
    std::erase(out, '-');
    return out;
}

}  // namespace

std::vector<Json> mock_sync_list(const std::unordered_map<std::string, SyncEntry>& blobs, std::string_view now) {
    std::vector<Json> out;
    // Entries store no time of change, so each record gets the same `now`. The size is the byte
    // length of the data as stored.
    for (const auto& [key, entry] : blobs) {
        out.push_back(Json{{"key", key},
                           {"rev", entry.revision},
                           {"size", static_cast<std::uint64_t>(entry.data.size())},
                           {"updated_at", now}});
    }
    return out;
}

std::vector<Json> mock_sync_export(const std::unordered_map<std::string, SyncEntry>& blobs) {
    std::vector<Json> out;
    // The member is "revision" here but "rev" in mock_sync_list, so the two kinds of record are
    // not interchangeable.
    for (const auto& [key, entry] : blobs) out.push_back(Json{{"key", key}, {"revision", entry.revision}});
    return out;
}

void sort_by_key_text(std::vector<Json>& records) {
    // Byte order puts "B" before "a". Records with equal keys keep their relative order.
    std::ranges::stable_sort(records, [](const Json& a, const Json& b) {
        return json_str_or_empty(a, "key") < json_str_or_empty(b, "key");
    });
}

HttpHeaders sync_revision_headers(std::int64_t revision) {
    return {{"etag", quoted_revision(revision)}, {"vorn-revision", std::to_string(revision)}};
}

std::optional<std::string> find_base_revision_header(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        // Position decides, not the name: whichever of the two headers comes first in the list is
        // used.
        if (equals_ignore_ascii_case(name, kIfMatch) || equals_ignore_ascii_case(name, kBaseRevision)) return value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_base_revision(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    // W/"7" loses the prefix, then the quotes, and gives 7. The prefix is stripped only while it
    // stands in front, so "W/7" with the quotes outside still has its W/ at the end and gives
    // none.
    std::string_view text = trim_unicode(*header);
    while (text.starts_with(kWeakPrefix)) text.remove_prefix(kWeakPrefix.size());
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    // One sign at most: from_chars reads a "-" itself but no "+".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this, "+-5" would be read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t revision = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), revision);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "7x". A number too large for 64 bits is caught by the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return revision;
}

std::string decode_path_segment(std::string_view segment) {
    // The cut comes before decoding, so an "&" written as %26 survives as part of the key. Without
    // an "&", find returns npos and the whole segment is kept.
    segment = segment.substr(0, segment.find('&'));
    std::string bytes;
    bytes.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < segment.size() && hex_digit(segment[i + 1]) >= 0 &&
                   hex_digit(segment[i + 2]) >= 0) {
            // For %41 this is 4 * 16 + 1 = 65, the letter A. The index then skips both digits. A
            // "%" with fewer than two characters after it falls through and is kept as it stands.
            bytes += static_cast<char>(hex_digit(segment[i + 1]) * 16 + hex_digit(segment[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // UTF-8 is repaired only once all bytes are joined, because one character can span several
    // escapes: %C3%A9 is a single é.
    return utf8_lossy(bytes);
}

Json mock_friend_summaries(const std::vector<Json>& friends) {
    Json out = Json::array();
    for (const Json& record : friends) {
        // Status and server are left out, so the summary carries no presence.
        out.push_back(Json{{"user_id", json_member(record, "user_id")},
                           {"display_name", json_member(record, "display_name")},
                           {"since", json_member(record, "since")}});
    }
    return out;
}

std::optional<std::size_t> position_of_text(const std::vector<std::string>& texts, std::string_view text) {
    auto it = std::ranges::find(texts, text);
    if (it == texts.end()) return std::nullopt;
    return static_cast<std::size_t>(it - texts.begin());
}

// The result points into `list` and is valid only until that list changes. A value that is no
// array finds nothing.
const Json* find_by_name_ignore_case(const Json& list, std::string_view name) {
    if (!list.is_array()) return nullptr;
    for (const Json& entry : list) {
        const Json& value = json_member(entry, "name");
        if (value.is_string() && equals_ignore_ascii_case(value.get_ref<const Json::string_t&>(), name)) return &entry;
    }
    return nullptr;
}

// Null equals null here, so an `entry` without a uuid removes the linked accounts that have none
// either. `entry` must not be an element of `linked`, since `uuid` refers into it while elements
// are being moved.
void remove_same_uuid(Json& linked, const Json& entry) {
    if (!linked.is_array()) return;
    const Json& uuid = json_member(entry, "uuid");
    auto& items = linked.get_ref<Json::array_t&>();
    std::erase_if(items, [&](const Json& item) { return json_member(item, "uuid") == uuid; });
}

void remove_minecraft_by_uuid(Json& linked, std::string_view uuid) {
    if (!linked.is_array()) return;
    // Dashes are removed from both sides, so the dashed and the plain form of a uuid match. Case
    // is not folded: "AB" and "ab" stay different.
    const std::string wanted = without_dashes(uuid);
    auto& items = linked.get_ref<Json::array_t&>();
    std::erase_if(items, [&](const Json& item) {
        const Json& value = json_member(item, "uuid");
        return value.is_string() && without_dashes(value.get_ref<const Json::string_t&>()) == wanted;
    });
}

}  // namespace vorn
