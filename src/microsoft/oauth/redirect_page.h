#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace vorn {

// Bounds of one request head: a local client must not hold the listener's memory.
inline constexpr std::size_t kRedirectHeadInitialCapacity = 2048;
inline constexpr std::size_t kRedirectReadChunk = 1024;
inline constexpr std::size_t kRedirectHeadLimit = 16384;

inline constexpr std::string_view kRedirectBadRequest = "Bad request";
inline constexpr std::string_view kRedirectNotFound = "Not found";
inline constexpr std::string_view kRedirectInvalidLink =
    "This sign-in link is not valid. Return to Vorn Client and try again.";
inline constexpr std::string_view kRedirectFailed = "Sign-in was cancelled or failed. You can close this tab.";
inline constexpr std::string_view kRedirectSignedIn = "Signed in. You can close this tab and return to Vorn Client.";

// Whether gathering stops with these bytes: the head's blank line arrived, or more than the limit.
bool redirect_head_complete(std::string_view gathered);

// What one request gets and what it means for the sign-in.
struct RedirectVerdict {
    std::uint16_t status = 400;
    std::string_view message = kRedirectBadRequest;
    bool success_page = false;
    // None: not the redirect, keep listening. Otherwise the authorization code or the error that
    // ends the sign-in.
    std::optional<Result<std::string>> outcome;
};

// Reads the request line of a gathered head (nothing after it counts) against the redirect's
// path and the sign-in's state.
RedirectVerdict judge_redirect_request(std::string_view head, std::string_view expected_path,
                                       std::string_view expected_state);

// The page shown in the browser. Only the fixed messages above go into it: nothing of the
// request is ever echoed.
std::string redirect_page_html(std::string_view message, bool success_page);

// The whole HTTP answer, head and page.
std::string redirect_response(std::uint16_t status, std::string_view message, bool success_page);

}  // namespace vorn
