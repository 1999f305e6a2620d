#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
// value placed into it has gone through `encode_path_segment`.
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
};

// The value of the first header whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

// Percent-encodes every byte but ASCII letters, digits and "-._~", for one path segment.
std::string encode_path_segment(std::string_view text);

}  // namespace vorn
