#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.h"

namespace vorn {

using Json = nlohmann::json;                 // generic values: members in ascending key order
using OrderedJson = nlohmann::ordered_json;  // typed records: members in declaration order

// A parsed JSON text together with what a plain DOM forgets: the keys that occurred more than once
// in an object. The generic value keeps the last occurrence (as a pass-through should); typed
// readers consult `repeated_keys` to refuse a known field given twice. Objects are identified by
// their member storage, which stays put when the value that holds it moves.
struct JsonDoc {
    Json value;
    std::unordered_map<const Json::object_t*, std::vector<std::string>> repeated_keys;

    bool key_repeated(const Json& object, std::string_view key) const;
};

// Reads exactly one JSON value; anything but white space after it fails with "trailing
// characters", and a comma before a closing bracket with "trailing comma". The error text ends
// with the position of the failure, "at line L column C" (both from 1, columns in bytes), and
// never repeats the text itself.
std::expected<JsonDoc, std::string> parse_json_doc(std::string_view text);

// The same, for callers that want the generic value only (repeated keys keep the last value).
Result<Json> parse_json(std::string_view text);

// The text of the member `key` of the object `object_text` exactly as it stands there, for a member
// whose value is an object or an array (the last one when the key repeats), so a reader further on
// still sees what a parsed value forgets. None when the text is not one JSON object, or the member
// is missing or holds a plain value.
std::optional<std::string_view> json_member_text(std::string_view object_text, std::string_view key);

// Compact text: no white space at all.
Result<std::string> json_compact(const Json& value);
Result<std::string> json_compact(const OrderedJson& value);

// The stored form: two-space indentation, `"key": value`, `{}`/`[]` when empty, no final newline.
Result<std::string> json_pretty(const Json& value);
Result<std::string> json_pretty(const OrderedJson& value);

}  // namespace vorn
