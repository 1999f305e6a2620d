/*
 * Takes a call through the imitated service: mock_handle_request builds the request view, searches
 * the route groups in order, checks the bearer token where the route asks for it and runs the
 * handler. The remaining functions are checks and record searches for handlers to share. They keep
 * nothing themselves; the state is passed in by the caller.
 */
#include "api/mock/mock_router.h"

#include <algorithm>
#include <array>

#include "api/mock/mock_account_routes.h"
#include "api/mock/mock_auth_routes.h"
#include "api/mock/mock_data_routes.h"
#include "api/mock/mock_content_routes.h"
#include "api/mock/mock_cosmetics_routes.h"
#include "api/mock/mock_json.h"
#include "api/mock/mock_mods_routes.h"

namespace vorn {

namespace {

constexpr std::string_view kAnySegment = "*";

constexpr std::size_t kMinDisplayNameBytes = 3;
constexpr std::size_t kMaxDisplayNameBytes = 16;
constexpr std::string_view kTakenDisplayName = "taken_name";

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::string_view kRiffTag = "RIFF";
constexpr std::string_view kWebpTag = "WEBP";
constexpr std::size_t kWebpTagOffset = 8;
// One byte more than the two tags need: a bare 12-byte header is no picture.
constexpr std::size_t kWebpMinimumSize = 13;
constexpr std::string_view kGif87Signature = "GIF87a";
constexpr std::string_view kGif89Signature = "GIF89a";

// The areas of the imitated service, each with its own route file.
using MockRouteGroup = std::span<const MockRoute> (*)();
constexpr std::array kRouteGroups = std::to_array<MockRouteGroup>({
    mock_auth_routes,
    mock_account_routes,
    mock_data_routes,
    mock_cosmetics_routes,
    mock_content_routes,
    mock_mods_routes,
});

bool pattern_matches(std::string_view pattern, const std::vector<std::string_view>& segments) {
    std::size_t index = 0;
    for (std::size_t start = 0;; ++index) {
        const std::size_t slash = pattern.find('/', start);
        const std::string_view part = pattern.substr(start, slash - start);
        if (index >= segments.size() || (part != kAnySegment && part != segments[index])) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return index + 1 == segments.size();
}

}  // namespace

// The pointer leads into a group's table, so those tables must outlive the call; static arrays do.
const MockRoute* mock_find_route(const MockRequest& request) {
    for (const MockRouteGroup group : kRouteGroups) {
        for (const MockRoute& route : group()) {
            if (route.method == request.method && pattern_matches(route.pattern, request.segments)) return &route;
        }
    }
    return nullptr;
}

MockResult mock_handle_request(MockState& state, HttpMethod method, std::string_view path, const ApiBody& body,
                               const HttpHeaders& extra_headers, const std::optional<std::string>& bearer) {
    const MockRequest request = mock_request_view(method, path, body, extra_headers, bearer);
    // An unknown route answers 404 whatever the token, and never 405.
    const MockRoute* route = mock_find_route(request);
    if (route == nullptr) return mock_refusal(404, "not_found");
    // A bearer that was sent but lacks the accepted prefix gets "invalid_token", none at all
    // "missing_token". Handlers of such routes can therefore rely on `authorised`.
    if (route->needs_auth && !request.authorised)
        return mock_refusal(401, request.has_bearer ? "invalid_token" : "missing_token");
    return route->handler(state, request);
}

std::expected<void, MockError> check_password(const MockState& state, const MockRequest& request) {
    const std::string_view password = body_text(request, "password");
    // Tested before the stored password, so "wrong" fails even when it is the stored one. A
    // missing password or one that is no text reads as empty and is refused here too.
    if (password.empty() || password == kMockWrongPassword) return mock_refusal(401, "invalid_credentials");
    if (!state.password.empty() && state.password != password) return mock_refusal(401, "invalid_credentials");
    return {};
}

std::expected<void, MockError> check_display_name(std::string_view name) {
    // The size counts bytes, which equals characters for a name that passes, because is_name_text
    // admits ASCII only.
    if (name.size() < kMinDisplayNameBytes || name.size() > kMaxDisplayNameBytes || !is_name_text(name))
        return mock_refusal(400, "invalid_display_name",
                            "display name must be 3-16 characters of letters, digits and underscore");
    return {};
}

bool display_name_taken(std::string_view name) { return equals_ignore_ascii_case(name, kTakenDisplayName); }

std::optional<std::string_view> sniff_image_type(std::string_view bytes) {
    if (bytes.starts_with(kPngSignature)) return "image/png";
    if (bytes.starts_with(kJpegSignature)) return "image/jpeg";
    // "RIFF" fills bytes 0 to 3, a length follows, and "WEBP" fills bytes 8 to 11. The size test
    // has to come first, as substr throws when its offset lies past the end.
    if (bytes.size() >= kWebpMinimumSize && bytes.starts_with(kRiffTag) &&
        bytes.substr(kWebpTagOffset, kWebpTag.size()) == kWebpTag)
        return "image/webp";
    if (bytes.starts_with(kGif87Signature) || bytes.starts_with(kGif89Signature)) return "image/gif";
    return std::nullopt;
}

// An empty text passes, since there is no character to object to; check_display_name refuses it by
// its length.
bool is_name_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool has_at_sign(std::string_view text) { return text.find('@') != std::string_view::npos; }

// The type check matters for an empty `id`: without it, a record that has no "id" text could not
// be told from one whose id is "". Such records stay.
std::size_t remove_by_id(std::vector<Json>& records, std::string_view id) {
    return std::erase_if(records, [&](const Json& record) {
        const Json& value = json_member(record, "id");
        return value.is_string() && value.get_ref<const Json::string_t&>() == id;
    });
}

bool has_text(const std::vector<std::string>& texts, std::string_view text) {
    return std::ranges::find(texts, text) != texts.end();
}

// The pointer leads into `list` and is good only while the list is neither changed nor destroyed.
// Entries that are no objects are passed over.
const Json* find_by_id(const Json& list, std::string_view id) {
    if (!list.is_array()) return nullptr;
    for (const Json& record : list) {
        const Json& value = json_member(record, "id");
        if (value.is_string() && value.get_ref<const Json::string_t&>() == id) return &record;
    }
    return nullptr;
}

// The text is borrowed from the record, so it must not be used after the record is gone.
std::optional<std::string_view> kind_text_of(const Json* record) {
    if (record == nullptr) return std::nullopt;
    return json_str_or_empty(*record, "kind");
}

}  // namespace vorn
