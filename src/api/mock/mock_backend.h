#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/api_types.h"
#include "json/json_doc.h"

namespace vorn {

// A successful mock answer, in one of the four forms the service client dresses as an answer.
struct MockReply {
    struct JsonWithStatus {
        Json value;
        std::uint16_t status = 200;
    };
    struct RawBytes {  // status 200
        std::string bytes;
        HttpHeaders headers;
    };
    struct JsonWithHeaders {
        Json value;
        std::uint16_t status = 200;
        HttpHeaders headers;
    };
    struct NoContent {};  // status 204
    std::variant<JsonWithStatus, RawBytes, JsonWithHeaders, NoContent> form;

    static MockReply json(Json value, std::uint16_t status = 200) { return {JsonWithStatus{std::move(value), status}}; }
    static MockReply raw(std::string bytes, HttpHeaders headers) { return {RawBytes{std::move(bytes), std::move(headers)}}; }
    static MockReply json_with_headers(Json value, std::uint16_t status, HttpHeaders headers) {
        return {JsonWithHeaders{std::move(value), status, std::move(headers)}};
    }
    static MockReply no_content() { return {NoContent{}}; }
};

// A refused mock request; the service client turns it into a problem answer.
struct MockError {
    std::uint16_t status = 0;
    std::string code;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> retry_after;
    Json extra;  // null, or an object whose members are added to the problem body

    static MockError of(std::uint16_t status, std::string code) { return {status, std::move(code), {}, {}, nullptr}; }
    static MockError of(std::uint16_t status, std::string code, std::string detail) {
        return {status, std::move(code), std::move(detail), {}, nullptr};
    }
};

using MockResult = std::expected<MockReply, MockError>;

struct MockState;  // the mock backend's data; defined in mock_state.h
struct MockStateDeleter {
    void operator()(MockState* state) const;
};
using MockStatePtr = std::unique_ptr<MockState, MockStateDeleter>;

// The embedded fixtures document, parsed once per process and shared read-only.
const Json& load_fixtures();

// A fresh state filled from the fixtures.
MockStatePtr mock_state_new();

// Answers one request as the service would, changing the state as the service changes its data.
// The caller holds the state exclusively for the whole call; it never waits.
MockResult mock_handle_request(MockState& state, HttpMethod method, std::string_view path, const ApiBody& body,
                               const HttpHeaders& extra_headers, const std::optional<std::string>& bearer);

}  // namespace vorn
