#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_types.h"
#include "fsutil/unicode_text.h"
#include "json/json_doc.h"

namespace vorn {

// One request as the mock routes see it: the caller's values plus what every route derives from
// them. Views into the caller's arguments; valid for the duration of one call.
struct MockRequest {
    HttpMethod method = HttpMethod::Get;
    std::string_view path;   // before the first "?"
    std::string_view query;  // after it; empty without one (a second "?" stays in it)
    // The path with every leading and trailing "/" removed, split at each "/". Empty segments are
    // kept and nothing is percent-decoded: "/me//avatar" has three, "/" has one empty segment.
    std::vector<std::string_view> segments;
    const Json* body = nullptr;  // the JSON body, else null: routes read their fields here
    const ApiBody* raw_body = nullptr;
    const HttpHeaders* extra_headers = nullptr;
    bool has_bearer = false;  // any bearer token at all, even an unusable one
    bool authorised = false;  // a token the mock accepts (it never looks one up)
};

MockRequest mock_request_view(HttpMethod method, std::string_view path, const ApiBody& body,
                              const HttpHeaders& extra_headers, const std::optional<std::string>& bearer);

// Field readers of the routes. A body that is not a JSON object has no fields.

// The body's text under `key`; the empty text when absent or not a text.
std::string_view body_text(const MockRequest& request, std::string_view key);

// Whether the body's `key` is the JSON value true.
bool body_true(const MockRequest& request, std::string_view key);

// Text rules of the routes (trimming, lower-casing, counting): fsutil/unicode_text.h.

// Equal when ASCII letters are compared without regard to case; every other byte must match.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The current time as the mock writes it into records.
std::string mock_now_text();

}  // namespace vorn
