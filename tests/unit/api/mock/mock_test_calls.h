#pragma once

// Calling the mock router from tests: one request in, the answer's parts out.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "api/mock/mock_backend.h"
#include "api/mock/mock_state.h"

namespace vorn::mock_test {

inline const std::optional<std::string> kToken = std::string("mock-access-1");
inline const std::optional<std::string> kNoToken = std::nullopt;

inline MockResult call(MockState& state, HttpMethod method, std::string_view path, Json body = nullptr,
                       const std::optional<std::string>& bearer = kToken) {
    const ApiBody request_body = body.is_null() ? ApiBody::none() : ApiBody::json(std::move(body));
    return mock_handle_request(state, method, path, request_body, {}, bearer);
}

inline MockResult call_bytes(MockState& state, HttpMethod method, std::string_view path, std::string bytes,
                             const std::optional<std::string>& bearer = kToken) {
    return mock_handle_request(state, method, path, ApiBody::raw(std::move(bytes)), {}, bearer);
}

// "404 not_found", "200", "204": the status, and the code of a refusal.
inline std::string outcome(const MockResult& result) {
    if (!result) return std::to_string(result.error().status) + " " + result.error().code;
    if (std::holds_alternative<MockReply::NoContent>(result->form)) return "204";
    if (const auto* json = std::get_if<MockReply::JsonWithStatus>(&result->form)) return std::to_string(json->status);
    if (const auto* json = std::get_if<MockReply::JsonWithHeaders>(&result->form)) return std::to_string(json->status);
    return "200";
}

// The JSON value of a successful JSON answer; null for any other answer.
inline Json body_of(const MockResult& result) {
    if (!result) return nullptr;
    if (const auto* json = std::get_if<MockReply::JsonWithStatus>(&result->form)) return json->value;
    if (const auto* json = std::get_if<MockReply::JsonWithHeaders>(&result->form)) return json->value;
    return nullptr;
}

// A state made from the built-in fixtures.
inline MockState fresh_state() { return mock_state_from_fixtures(load_fixtures(), 1'790'000'000); }

}  // namespace vorn::mock_test
