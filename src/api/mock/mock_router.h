#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/mock/mock_backend.h"
#include "api/mock/mock_request.h"
#include "api/mock/mock_state.h"

namespace vorn {

// One route of the imitated service. Handlers run after the path, the method and (for routes that
// need it) the bearer token matched; they check in their own order and change the state only once
// every check passed.
using MockHandler = MockResult (*)(MockState& state, const MockRequest& request);

struct MockRoute {
    HttpMethod method = HttpMethod::Get;
    std::string_view pattern;  // the segments joined by "/"; "*" stands for any one segment
    bool needs_auth = false;
    MockHandler handler = nullptr;
};

// The route for a request, or nullptr. Where patterns overlap, the earlier route wins.
const MockRoute* mock_find_route(const MockRequest& request);

// A refusal, ready to return from a handler.
inline std::unexpected<MockError> mock_refusal(std::uint16_t status, std::string code) {
    return std::unexpected(MockError::of(status, std::move(code)));
}
inline std::unexpected<MockError> mock_refusal(std::uint16_t status, std::string code, std::string detail) {
    return std::unexpected(MockError::of(status, std::move(code), std::move(detail)));
}

// Operations the route files share.

// The password that every password check refuses, so that the refusal can be tried out.
inline constexpr std::string_view kMockWrongPassword = "wrong";

// The body's password against the one of the last sign-in: "" and "wrong" always fail, anything
// passes before the first sign-in.
std::expected<void, MockError> check_password(const MockState& state, const MockRequest& request);

// A display name the user chose: 3 to 16 bytes, all `is_name_text`.
std::expected<void, MockError> check_display_name(std::string_view name);

// Whether the display name counts as another user's ("taken_name" in any ASCII case).
bool display_name_taken(std::string_view name);

// The media type of an avatar picture from its first bytes: PNG, JPEG, WebP or GIF; none else.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

// Every character an ASCII letter, an ASCII digit or "_".
bool is_name_text(std::string_view text);

bool has_at_sign(std::string_view text);

// Removes every record whose "id" text equals `id`, keeping the others in order; answers how many
// went.
std::size_t remove_by_id(std::vector<Json>& records, std::string_view id);

bool has_text(const std::vector<std::string>& texts, std::string_view text);

// The first object of `list` whose "id" text equals `id`; nullptr when there is none or `list` is
// no list.
const Json* find_by_id(const Json& list, std::string_view id);

// The "kind" text of a record (empty when it has none); none without a record.
std::optional<std::string_view> kind_text_of(const Json* record);

}  // namespace vorn
