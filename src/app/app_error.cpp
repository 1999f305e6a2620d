/*
 * Builds the errors the native half passes around and turns each into three forms: the user's
 * sentence, the JSON object for the page and a debug line. Producers such as file, ZIP, JSON and
 * HTTP failures are first mapped to an AppError by the error_from functions, which choose the kind
 * and word the detail. The output functions then switch on that kind to decide which structured
 * members to show. Both name tables are indexed by the numeric value of ErrorKind, so they and the
 * enum must change together.
 */
#include "app/app_error.h"

#include <array>

#include <fmt/format.h>
#include <zip.h>

namespace vorn {

namespace {

// Entry n belongs to the ErrorKind of value n: Api is 3, so it reads "api". Adding a kind means
// raising the size and inserting at the same position; an entry left out at the end would silently
// become an empty name.
constexpr std::array<std::string_view, 19> kKindNames = {
    "network",  "unauthorized", "two_factor_required", "api",       "rate_limited",
    "keychain", "io",           "integrity",           "microsoft", "xbox",
    "reauth_required", "no_minecraft_account", "not_found", "conflict", "invalid",
    "game",     "cancelled",    "not_configured",      "internal",
};

constexpr std::array<std::string_view, 19> kVariantNames = {
    "Network",  "Unauthorized", "TwoFactorRequired", "Api",       "RateLimited",
    "Keychain", "Io",           "Integrity",         "Microsoft", "Xbox",
    "ReauthRequired", "NoMinecraftAccount", "NotFound", "Conflict", "Invalid",
    "Game",     "Cancelled",    "NotConfigured",     "Internal",
};

void erase_all(std::string& text, std::string_view what) {
    // An empty search text matches at every position and erases nothing, so without this the loop
    // would never end. It happens when a failure has no URL or url_host finds no host.
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

// The host part of an absolute URL ("https://user@host:443/x" gives "host"), or empty.
std::string_view url_host(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto rest = url.substr(scheme_end + 3);
    // Cutting the path, query and fragment first keeps an '@' or ':' in them from being taken for
    // user info or a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // A bracketed IPv6 host has colons of its own, so it is taken up to its bracket: "[::1]:8080"
    // gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the result is empty.
    if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// Removes every trace of the request's address from a client text, then tidies what the
// removal leaves behind ("for url ()" and doubled spaces).
std::string without_address(std::string text, std::string_view url) {
    // The whole URL goes before its host; removing the host first would break up the URL, and it
    // would no longer match.
    erase_all(text, url);
    erase_all(text, url_host(url));
    for (std::string_view leftover : {" for url ()", " for url", " ()", "()", " ''", "''"}) {
        erase_all(text, leftover);
    }
    // The search resumes at the same position, so a run of three or more spaces also shrinks to
    // one.
    for (auto at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) text.erase(at, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

}  // namespace

AppError AppError::api(std::uint16_t status, std::string code, std::string message) {
    AppError e = of(ErrorKind::Api, std::move(message));
    e.status = status;
    e.code = std::move(code);
    return e;
}

AppError AppError::rate_limited(std::optional<std::uint64_t> retry_after) {
    AppError e = of(ErrorKind::RateLimited);
    e.retry_after = retry_after;
    return e;
}

AppError AppError::xbox(std::uint64_t code, std::string message) {
    AppError e = of(ErrorKind::Xbox, std::move(message));
    e.xbox_code = code;
    return e;
}

std::string_view error_kind_name(ErrorKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::string app_error_message(const AppError& e) {
    switch (e.kind) {
        case ErrorKind::Network: return fmt::format("Can't reach the Vorn servers ({})", e.detail);
        case ErrorKind::Unauthorized: return "Your session has expired - please sign in again";
        case ErrorKind::TwoFactorRequired: return "Enter the code from your authenticator app";
        case ErrorKind::RateLimited: return "Too many attempts - try again in a moment";
        case ErrorKind::Keychain: return fmt::format("Keychain: {}", e.detail);
        case ErrorKind::Io: return fmt::format("File error: {}", e.detail);
        case ErrorKind::Integrity: return fmt::format("Integrity check failed: {}", e.detail);
        case ErrorKind::Microsoft: return fmt::format("Microsoft sign-in failed: {}", e.detail);
        case ErrorKind::ReauthRequired: return fmt::format("Sign in to {} again", e.detail);
        case ErrorKind::NoMinecraftAccount: return "Add a Minecraft account first";
        case ErrorKind::Cancelled: return "Cancelled";
        case ErrorKind::Api:
        case ErrorKind::Xbox:
        case ErrorKind::NotFound:
        case ErrorKind::Conflict:
        case ErrorKind::Invalid:
        case ErrorKind::Game:
        case ErrorKind::NotConfigured:
        case ErrorKind::Internal: return e.detail;
    }
    // Reached only by a value outside the enum. With no default above, compilers can warn when a
    // new kind is not handled.
    return e.detail;
}

nlohmann::json app_error_to_json(const AppError& e) {
    // nlohmann::json keeps object members sorted by key, which is the order the page expects.
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = error_kind_name(e.kind);
    out["message"] = app_error_message(e);
    switch (e.kind) {
        case ErrorKind::Api:
            out["status"] = e.status;
            out["code"] = e.code;
            break;
        case ErrorKind::RateLimited:
            // The key is present even without a known wait, as null, which stays distinct from a
            // wait of 0.
            out["retry_after"] = e.retry_after ? nlohmann::json(*e.retry_after) : nlohmann::json(nullptr);
            break;
        case ErrorKind::Xbox:
            // Sent as a decimal string because a JavaScript number cannot hold every 64-bit
            // integer exactly above 2^53.
            out["code"] = std::to_string(e.xbox_code);
            break;
        default:
            break;
    }
    return out;
}

std::string app_error_debug(const AppError& e) {
    auto name = kVariantNames.at(static_cast<std::size_t>(e.kind));
    // JSON escaping keeps quotes and line breaks in a detail from breaking up the one-line form.
    auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
    switch (e.kind) {
        case ErrorKind::Unauthorized:
        case ErrorKind::TwoFactorRequired:
        case ErrorKind::NoMinecraftAccount:
        case ErrorKind::Cancelled: return std::string(name);
        case ErrorKind::Api:
            return fmt::format("{} {{ status: {}, code: {}, message: {} }}", name, e.status, quoted(e.code),
                               quoted(e.detail));
        case ErrorKind::RateLimited:
            // A wait of 30 gives `RateLimited { retry_after: Some(30) }`.
            return e.retry_after ? fmt::format("{} {{ retry_after: Some({}) }}", name, *e.retry_after)
                                 : fmt::format("{} {{ retry_after: None }}", name);
        case ErrorKind::Xbox:
            return fmt::format("{} {{ code: {}, message: {} }}", name, e.xbox_code, quoted(e.detail));
        default: return fmt::format("{}({})", name, quoted(e.detail));
    }
}

AppError error_from_io(std::error_code ec) { return AppError::io(ec.message()); }

AppError error_from_zip(std::string_view description) {
    return AppError::invalid(fmt::format("not a valid package: {}", description));
}

AppError error_from_zip(int zip_error_code, int system_error) {
    zip_error_t error;
    zip_error_init(&error);
    error.zip_err = zip_error_code;
    error.sys_err = system_error;
    // Copied into a string because the text may belong to the zip_error_t, which zip_error_fini
    // releases.
    std::string description = zip_error_strerror(&error);
    zip_error_fini(&error);
    return error_from_zip(description);
}

AppError error_from_join(std::string_view description) {
    return AppError::internal(fmt::format("background task failed: {}", description));
}

AppError error_from_json(std::string_view description) {
    return AppError::internal(fmt::format("malformed data: {}", description));
}

AppError error_from_http(const HttpFailure& failure) {
    switch (failure.cls) {
        case HttpFailureClass::Decode:
            return AppError::internal(fmt::format("unexpected response from server: {}", failure.description));
        // Fixed words replace the client's description here and for a failed connection, so
        // neither message can carry the address.
        case HttpFailureClass::Timeout: return AppError::network("timed out");
        case HttpFailureClass::Connect: return AppError::network("connection failed");
        case HttpFailureClass::Other: break;
    }
    return AppError::network(without_address(failure.description, failure.url));
}

}  // namespace vorn
