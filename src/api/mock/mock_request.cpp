/*
 * Splits a call's raw arguments into the MockRequest that routes are matched on and handlers read,
 * and adds the small text and time helpers they use.
 */
#include "api/mock/mock_request.h"

#include <algorithm>
#include <memory>

#include <glib.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_state.h"
#include "fsutil/time.h"

namespace vorn {

MockRequest mock_request_view(HttpMethod method, std::string_view path, const ApiBody& body,
                              const HttpHeaders& extra_headers, const std::optional<std::string>& bearer) {
    static const Json kNoFields;
    MockRequest request;
    request.method = method;

    const std::size_t question = path.find('?');
    // Without a "?" the position is npos, and the cut takes the whole path.
    request.path = path.substr(0, question);
    if (question != std::string_view::npos) request.query = path.substr(question + 1);

    std::string_view inner = request.path;
    while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t slash = inner.find('/', start);
        // For the last segment `slash` is npos, and the huge length that results is cut at the end
        // of the text.
        request.segments.push_back(inner.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    const auto* json = std::get_if<ApiBody::JsonValue>(&body.content);
    request.body = json ? &json->value : &kNoFields;
    request.raw_body = &body;
    request.extra_headers = &extra_headers;
    request.has_bearer = bearer.has_value();
    request.authorised = bearer && bearer->starts_with(kMockAccessTokenPrefix);
    return request;
}

std::string_view body_text(const MockRequest& request, std::string_view key) {
    return json_str_or_empty(*request.body, key);
}

bool body_true(const MockRequest& request, std::string_view key) { return json_is_true(*request.body, key); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // g_ascii_tolower ignores the locale and leaves bytes outside ASCII alone; texts of different
    // length are unequal.
    return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::string mock_now_text() { return format_utc_iso8601(unix_now()); }

}  // namespace vorn
