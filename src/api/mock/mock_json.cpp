/*
 * Type checks come before each access, so the JSON library's type exceptions are not raised;
 * json_str_or_empty and json_is_true lean on json_member, whose null then fails their own check.
 */
#include "api/mock/mock_json.h"

namespace vorn {

const Json& json_member(const Json& value, std::string_view key) {
    // Static, because callers hold on to the returned reference; a local null would dangle as soon
    // as the function returned.
    static const Json kNull;
    if (!value.is_object()) return kNull;
    const auto it = value.find(key);
    return it == value.end() ? kNull : *it;
}

std::string_view json_str_or_empty(const Json& value, std::string_view key) {
    const Json& member = json_member(value, key);
    if (!member.is_string()) return {};
    return member.get_ref<const Json::string_t&>();
}

bool json_is_true(const Json& value, std::string_view key) {
    const Json& member = json_member(value, key);
    return member.is_boolean() && member.get<bool>();
}

std::optional<std::string> json_text_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::pair<std::string, std::string>> json_text_entry(std::string_view key, const Json& value) {
    auto text = json_text_of(value);
    if (!text) return std::nullopt;
    return std::pair{std::string(key), std::move(*text)};
}

}  // namespace vorn
