#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vorn {

// Declaration order is part of the contract: the debug form and the page's kind names follow it.
enum class ErrorKind : std::uint8_t {
    Network,
    Unauthorized,
    TwoFactorRequired,
    Api,
    RateLimited,
    Keychain,
    Io,
    Integrity,
    Microsoft,
    Xbox,
    ReauthRequired,
    NoMinecraftAccount,
    NotFound,
    Conflict,
    Invalid,
    Game,
    Cancelled,
    NotConfigured,
    Internal,
};

// The one error of the native half. `detail` is the producer's text; for `Api` and `Xbox` it is the
// complete user sentence (their `message`). The structured members are read only by their kinds.
struct AppError {
    ErrorKind kind = ErrorKind::Internal;
    std::string detail;
    std::uint16_t status = 0;                // Api
    std::string code;                        // Api: the service's error code
    std::uint64_t xbox_code = 0;             // Xbox
    std::optional<std::uint64_t> retry_after; // RateLimited

    // An error of any kind with only its detail set.
    static AppError of(ErrorKind kind, std::string detail = {}) {
        AppError e;
        e.kind = kind;
        e.detail = std::move(detail);
        return e;
    }

    static AppError network(std::string detail) { return of(ErrorKind::Network, std::move(detail)); }
    static AppError unauthorized() { return of(ErrorKind::Unauthorized); }
    static AppError two_factor_required() { return of(ErrorKind::TwoFactorRequired); }
    static AppError api(std::uint16_t status, std::string code, std::string message);
    static AppError rate_limited(std::optional<std::uint64_t> retry_after);
    static AppError keychain(std::string detail) { return of(ErrorKind::Keychain, std::move(detail)); }
    static AppError io(std::string detail) { return of(ErrorKind::Io, std::move(detail)); }
    static AppError integrity(std::string detail) { return of(ErrorKind::Integrity, std::move(detail)); }
    static AppError microsoft(std::string detail) { return of(ErrorKind::Microsoft, std::move(detail)); }
    static AppError xbox(std::uint64_t code, std::string message);
    static AppError reauth_required(std::string who) { return of(ErrorKind::ReauthRequired, std::move(who)); }
    static AppError no_minecraft_account() { return of(ErrorKind::NoMinecraftAccount); }
    static AppError not_found(std::string detail) { return of(ErrorKind::NotFound, std::move(detail)); }
    static AppError conflict(std::string detail) { return of(ErrorKind::Conflict, std::move(detail)); }
    static AppError invalid(std::string detail) { return of(ErrorKind::Invalid, std::move(detail)); }
    static AppError game(std::string detail) { return of(ErrorKind::Game, std::move(detail)); }
    static AppError cancelled() { return of(ErrorKind::Cancelled); }
    static AppError not_configured(std::string detail) { return of(ErrorKind::NotConfigured, std::move(detail)); }
    static AppError internal(std::string detail) { return of(ErrorKind::Internal, std::move(detail)); }

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure from a function that gives Result<T>.
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// The snake_case name the page sees ("network", "two_factor_required", ...).
std::string_view error_kind_name(ErrorKind kind);

// The user's sentence for the error (its display text).
std::string app_error_message(const AppError& e);

// The object a failed command sends to the page; members in ascending key order.
nlohmann::json app_error_to_json(const AppError& e);

// Names the variant and its fields, for diagnostics: `Api { status: 404, code: "", message: "..." }`.
std::string app_error_debug(const AppError& e);

// A file-system failure, with the platform's own text.
AppError error_from_io(std::error_code ec);

// A ZIP reader failure, with the reader's description.
AppError error_from_zip(std::string_view description);
// The same from libzip's error code (and the system error that came with it, if any).
AppError error_from_zip(int zip_error_code, int system_error = 0);

// A failed task of the blocking pool (an exception escaped it, or it was cancelled).
AppError error_from_join(std::string_view description);

// A JSON reader or writer failure, with the JSON layer's description.
AppError error_from_json(std::string_view description);

// How the HTTP client classes one failed request. `description` is the client's own text and may
// name `url`; `error_from_http` never lets the address reach the user.
enum class HttpFailureClass : std::uint8_t {
    Decode,   // the body did not decode into the expected value
    Timeout,  // a time-out anywhere before or during the exchange
    Connect,  // the connection could not be made (name resolution included)
    Other,
};

struct HttpFailure {
    HttpFailureClass cls = HttpFailureClass::Other;
    std::string description;
    std::string url;
    // The status of the answer whose head had come when the failure came; 0 when it came before
    // any answer. Tells a host that could not be reached from one that answered and then
    // broke off.
    std::uint16_t answer_status = 0;
};

AppError error_from_http(const HttpFailure& failure);

}  // namespace vorn
