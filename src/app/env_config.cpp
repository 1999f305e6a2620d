/*
 * Builds one EnvConfig out of environment variables, each fetched through a lookup function so
 * that a caller can supply values other than the process's own. The domain is settled first
 * because the API and web addresses are built from it when their own variables give nothing. The
 * WebSocket address comes last in that chain, from the finished API address.
 */
#include "app/env_config.h"

#include <cstdlib>

#include <glib.h>

#include "app/app_config.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

std::string trim_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string derive_ws_url(const std::string& api_base) {
    if (api_base.starts_with("https://")) return "wss://" + api_base.substr(8) + "/ws";
    if (api_base.starts_with("http://")) return "ws://" + api_base.substr(7) + "/ws";
    return api_base + "/ws";
}

}  // namespace

std::optional<std::string> env_or_default(const EnvLookup& lookup, std::string_view name,
                                          std::optional<std::string_view> fallback) {
    auto raw = lookup(name);
    // A value that is not valid text counts as not set.
    if (raw && !g_utf8_validate(raw->data(), static_cast<gssize>(raw->size()), nullptr)) raw.reset();
    // The fallback serves only a variable that is unset or not valid UTF-8. One set to blanks
    // skips it and ends as none below, so a blank VORN_UPDATER_PUBKEY switches the built-in key
    // off.
    if (!raw) {
        if (!fallback) return std::nullopt;
        raw = std::string(*fallback);
    }
    auto trimmed = std::string(trim_unicode(*raw));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool env_flag(const std::optional<std::string>& value) {
    return value && (*value == "1" || *value == "yes" || *value == "true");
}

EnvConfig read_env_config(const EnvLookup& lookup) {
    EnvConfig env;
    env.domain = env_or_default(lookup, "VORN_DOMAIN", kMakerDomain).value_or(std::string(kPlaceholderDomain));
    env.api_base = trim_trailing_slashes(
        env_or_default(lookup, "VORN_API_BASE", std::nullopt).value_or("https://api." + env.domain + "/v1"));
    env.ws_url = derive_ws_url(env.api_base);
    env.dev = env_flag(lookup("VORN_DEV"));
    env.web_base = trim_trailing_slashes(
        env_or_default(lookup, "VORN_WEB_BASE", std::nullopt).value_or("https://" + env.domain));
    env.ms_client_id = env_or_default(lookup, "VORN_MS_CLIENT_ID", kDefaultMsClientId);
    env.updater_pubkey = env_or_default(lookup, "VORN_UPDATER_PUBKEY", kUpdateConfig.pubkey);
    env.release_pubkey = env_or_default(lookup, "VORN_RELEASE_PUBKEY", kDefaultReleasePubkey);
    // VORN_MOCK=1 has no effect unless VORN_DEV is on as well.
    env.mock = env.dev && env_flag(lookup("VORN_MOCK"));
    return env;
}

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

}  // namespace vorn
