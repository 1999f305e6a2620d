#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Values read once from the environment at start and never changed afterwards.
struct EnvConfig {
    std::string domain;
    std::string api_base;  // no trailing "/"
    std::string ws_url;
    std::string web_base;  // no trailing "/"
    std::optional<std::string> ms_client_id;    // none: Microsoft sign-in is not configured
    std::optional<std::string> updater_pubkey;  // none: no self-update
    std::optional<std::string> release_pubkey;  // the key of the signed release manifest
    bool mock = false;
    bool dev = false;
};

// The built-in defaults; only their roles are fixed. The Microsoft id names the maker's registered
// application, the two keys are public keys (nothing secret is compiled in).
inline constexpr std::string_view kDefaultMsClientId = "9db10a8e-6e12-4b79-ba85-e6025acda601";
inline constexpr std::string_view kDefaultReleasePubkey = "tNOrjI6lrQNRjMmdsvuaGQw0MF2qAU3K43ogbe6SS8c=";
// Stands in for a domain that was set but left blank: the reserved top-level domain "invalid".
inline constexpr std::string_view kPlaceholderDomain = "vorn.invalid";

// Reads one variable; `lookup` answers the raw value or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variable trimmed, or the default when it is not set; blank text gives none.
std::optional<std::string> env_or_default(const EnvLookup& lookup, std::string_view name,
                                          std::optional<std::string_view> fallback);

// True only for "1", "yes" and "true", exactly.
bool env_flag(const std::optional<std::string>& value);

EnvConfig read_env_config(const EnvLookup& lookup);

// The process environment.
EnvLookup process_env();

}  // namespace vorn
