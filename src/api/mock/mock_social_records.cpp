/*
 * Looks up, matches and removes JSON records held in plain vectors, going by the text of one
 * member. Friend and block records carry user_id and display_name at the top level while request
 * records nest them under "user", so request_user brings a request into the shape the other
 * helpers read. Ids must match byte for byte and names match with ASCII case ignored; a member
 * that is not a string matches nothing.
 */
#include "api/mock/mock_social_records.h"

#include <algorithm>

#include "api/mock/mock_json.h"
#include "api/mock/mock_request.h"

namespace vorn {

namespace {

bool text_equals(const Json& value, std::string_view text) {
    // The type test has to come first, because get_ref fails on a value that holds no string.
    return value.is_string() && value.get_ref<const Json::string_t&>() == text;
}

bool names_match(const Json& value, std::string_view name) {
    return value.is_string() && equals_ignore_ascii_case(value.get_ref<const Json::string_t&>(), name);
}

const Json& request_user(const Json& request) { return json_member(request, "user"); }

}  // namespace

const Json* find_by_user_id(const std::vector<Json>& records, std::string_view user_id) {
    auto found = std::ranges::find_if(records, [&](const Json& r) { return text_equals(json_member(r, "user_id"), user_id); });
    // The pointer leads into the caller's vector, so it is good only until that vector is changed.
    return found == records.end() ? nullptr : &*found;
}

std::optional<Json> display_name_of(const Json* record) {
    if (record == nullptr) return std::nullopt;
    // A record without a name gives a set optional holding null, which lets callers tell "known
    // but nameless" from "unknown".
    return json_member(*record, "display_name");
}

std::optional<Json> request_display_name(const std::vector<Json>& incoming, const std::vector<Json>& outgoing,
                                         std::string_view user_id, std::optional<Json> earlier) {
    // A set `earlier` ends the search even when it holds null.
    if (earlier) return earlier;
    for (const auto* list : {&incoming, &outgoing}) {
        for (const Json& request : *list) {
            if (text_equals(json_member(request_user(request), "user_id"), user_id))
                return json_member(request_user(request), "display_name");
        }
    }
    return std::nullopt;
}

bool has_user_id(const std::vector<Json>& records, std::string_view user_id) {
    return find_by_user_id(records, user_id) != nullptr;
}

void remove_by_user_id(std::vector<Json>& records, std::string_view user_id) {
    // `user_id` must not view text inside `records`, since erasing moves and destroys the
    // elements.
    std::erase_if(records, [&](const Json& r) { return text_equals(json_member(r, "user_id"), user_id); });
}

void remove_requests_by_user_id(std::vector<Json>& requests, std::string_view user_id) {
    std::erase_if(requests,
                  [&](const Json& r) { return text_equals(json_member(request_user(r), "user_id"), user_id); });
}

bool display_name_matches(const Json& record, std::string_view name) {
    return names_match(json_member(record, "display_name"), name);
}

std::optional<std::size_t> position_by_user_name(const std::vector<Json>& requests, std::string_view name) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (display_name_matches(request_user(requests[i]), name)) return i;
    }
    return std::nullopt;
}

bool has_user_name(const std::vector<Json>& requests, std::string_view name) {
    return position_by_user_name(requests, name).has_value();
}

std::optional<std::size_t> position_by_id(const std::vector<Json>& requests, std::string_view id) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (text_equals(json_member(requests[i], "id"), id)) return i;
    }
    return std::nullopt;
}

}  // namespace vorn
