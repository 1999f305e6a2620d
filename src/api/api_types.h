#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "app/app_error.h"
#include "json/json_doc.h"
#include "runtime/http_client.h"

namespace vorn {

// What follows the headers of a service request.
struct ApiBody {
    struct None {};
    struct JsonValue {
        Json value;
    };
    struct Bytes {
        std::string bytes;
    };
    std::variant<None, JsonValue, Bytes> content;

    static ApiBody none() { return {None{}}; }
    static ApiBody json(Json value) { return {JsonValue{std::move(value)}}; }
    static ApiBody raw(std::string bytes) { return {Bytes{std::move(bytes)}}; }
};

// One request to the maker's service. `path` follows the API base and starts with "/"; every
// value placed into it has gone through `service_path`.
struct ApiRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path;
    std::optional<std::string> bearer;
    HttpHeaders extra_headers;  // lower-case names chosen by the caller ("if-match")
    ApiBody body;
};

// A 2xx answer.
struct ApiResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;  // lower-case names; values that are not plain text are left out
    std::string body;
    // Every header as it arrived, the ones left out above included: for the one reader that must
    // tell a header that does not read from a header that is not there.
    HttpHeaders raw_headers;
};

// The value of the first header whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

// A revision as the service's entity tags and "if-match" carry it: the decimal between double
// quotes, so 41 gives four characters and -1 four too. The page's base revision is unsigned and
// the mock's revisions are signed, and each is written as it stands, never wrapped round.
template <std::integral Revision>
std::string quoted_revision(Revision revision) {
    return fmt::format("\"{}\"", revision);
}

// A service path: `pattern` with each "{}" replaced, in order, by one of `values` as one path
// segment, every byte but ASCII letters, digits and "-._~" percent-encoded ("/" and "\" too, so
// they cannot split it). A value that would not stay that one segment is refused with kind
// `invalid` before any request exists: "." and ".." (removed when the path is read) and an empty
// value (the path then names the collection). So an id never sends the session's request to
// another endpoint.
Result<std::string> service_path(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace vorn
