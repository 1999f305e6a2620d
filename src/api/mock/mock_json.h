#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_doc.h"

namespace vorn {

// Small readers over the mock backend's JSON values. They never fail: a value of an unexpected
// type reads as null, the empty text or none, because the mock must answer whatever the fixtures
// or a request body hold.

// The value under `key`, or a shared null when `value` is no object or has no such key.
const Json& json_member(const Json& value, std::string_view key);

// The text under `key` when `value` is an object holding a text there; the empty text otherwise.
// Borrowed from `value`.
std::string_view json_str_or_empty(const Json& value, std::string_view key);

// Whether the value under `key` is the boolean true (not the text "true", not 1).
bool json_is_true(const Json& value, std::string_view key);

// An owned copy of the value's text, or none when it is not a text.
std::optional<std::string> json_text_of(const Json& value);

// The pair (key, value's text), or none when the value is not a text.
std::optional<std::pair<std::string, std::string>> json_text_entry(std::string_view key, const Json& value);

}  // namespace vorn
