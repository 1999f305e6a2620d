#pragma once

// Xbox Live user authentication and XSTS: from a Microsoft access token to an XSTS token issued
// for Minecraft services.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

inline constexpr std::chrono::seconds kXboxRequestTimeout{30};

// XErr values of XSTS that the user can act on.
inline constexpr std::uint64_t kXErrBanned = 0x8015DC03;
inline constexpr std::uint64_t kXErrNoXboxProfile = 0x8015DC09;
inline constexpr std::uint64_t kXErrRegionBlocked = 0x8015DC0B;
inline constexpr std::uint64_t kXErrAdultVerification = 0x8015DC0C;
inline constexpr std::uint64_t kXErrAdultVerificationToo = 0x8015DC0D;
inline constexpr std::uint64_t kXErrChildAccount = 0x8015DC0E;

struct Xui {
    std::string uhs;  // the user hash
};

struct DisplayClaims {
    std::vector<Xui> xui;
};

// The answer of the user authentication and of XSTS.
struct XboxAnswer {
    std::string token;
    DisplayClaims display_claims;
};

// What one Xbox step yields.
struct XboxToken {
    std::string token;
    std::string uhs;
};

// The error body of XSTS.
struct XstsError {
    std::uint64_t xerr = 0;
};

template <>
struct JsonRecord<Xui> {
    static constexpr std::string_view name = "Xui";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("uhs", &Xui::uhs));
};

template <>
struct JsonRecord<DisplayClaims> {
    static constexpr std::string_view name = "DisplayClaims";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("xui", &DisplayClaims::xui));
};

template <>
struct JsonRecord<XboxAnswer> {
    static constexpr std::string_view name = "XboxAnswer";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("Token", &XboxAnswer::token),
                                                   required("DisplayClaims", &XboxAnswer::display_claims));
};

template <>
struct JsonRecord<XstsError> {
    static constexpr std::string_view name = "XstsError";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(defaulted("XErr", &XstsError::xerr));
};

// A successful answer of either step read as `XboxAnswer`; a body that does not fit is the
// client's decode failure, whose text quotes nothing of the body.
std::expected<XboxAnswer, HttpFailure> parse_xbox_token_response(const HttpResponse& answer);

// The token with the user hash of the first Xbox user; `microsoft` when there is none.
Result<XboxToken> xbox_token_from_answer(XboxAnswer answer);

// The `xbox` error of an XSTS refusal: its XErr code (0 when the body has none that reads) with
// the sentence for that code.
AppError xsts_refusal(std::uint16_t status, std::string_view body);

// Step one: the Xbox Live user token for a Microsoft access token.
boost::asio::awaitable<Result<XboxToken>> xbox_user_token(HttpClient& http, const ServiceHosts& hosts,
                                                          std::string ms_access_token,
                                                          std::chrono::milliseconds timeout = kXboxRequestTimeout);

// Step two: the XSTS token (and its user hash) for Minecraft services.
boost::asio::awaitable<Result<XboxToken>> xsts_token(HttpClient& http, const ServiceHosts& hosts,
                                                     std::string user_token,
                                                     std::chrono::milliseconds timeout = kXboxRequestTimeout);

}  // namespace vorn
