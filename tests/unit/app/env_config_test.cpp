#include <gtest/gtest.h>

#include <map>

#include "app/app_config.h"
#include "app/env_config.h"

namespace vorn {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EnvConfig, DomainAndAddresses) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> vars;
        std::string domain, api_base, ws_url, web_base;
    };
    const Case cases[] = {
        {"nothing set", {}, "vornclient.com", "https://api.vornclient.com/v1", "wss://api.vornclient.com/v1/ws",
         "https://vornclient.com"},
        {"blank domain gives the placeholder", {{"VORN_DOMAIN", "   "}}, "vorn.invalid", "https://api.vorn.invalid/v1",
         "wss://api.vorn.invalid/v1/ws", "https://vorn.invalid"},
        {"domain is trimmed", {{"VORN_DOMAIN", " example.org\t"}}, "example.org", "https://api.example.org/v1",
         "wss://api.example.org/v1/ws", "https://example.org"},
        {"all trailing slashes go", {{"VORN_API_BASE", "https://h/v1///"}, {"VORN_WEB_BASE", "https://w//"}},
         "vornclient.com", "https://h/v1", "wss://h/v1/ws", "https://w"},
        {"plain http base", {{"VORN_API_BASE", "http://127.0.0.1:8080/v1"}}, "vornclient.com",
         "http://127.0.0.1:8080/v1", "ws://127.0.0.1:8080/v1/ws", "https://vornclient.com"},
        {"neither scheme", {{"VORN_API_BASE", "localhost:9/v1"}}, "vornclient.com", "localhost:9/v1",
         "localhost:9/v1/ws", "https://vornclient.com"},
        {"blank api base is derived", {{"VORN_API_BASE", " "}}, "vornclient.com", "https://api.vornclient.com/v1",
         "wss://api.vornclient.com/v1/ws", "https://vornclient.com"},
    };
    for (const auto& c : cases) {
        auto env = read_env_config(env_of(c.vars));
        EXPECT_EQ(env.domain, c.domain) << c.label;
        EXPECT_EQ(env.api_base, c.api_base) << c.label;
        EXPECT_EQ(env.ws_url, c.ws_url) << c.label;
        EXPECT_EQ(env.web_base, c.web_base) << c.label;
    }
}

TEST(EnvConfig, KeysAndClientId) {
    auto defaults = read_env_config(env_of({}));
    EXPECT_EQ(defaults.ms_client_id, std::string(kDefaultMsClientId));
    EXPECT_EQ(defaults.ms_client_id->size(), 36u);
    EXPECT_EQ(defaults.updater_pubkey, std::string(kUpdateConfig.pubkey));
    EXPECT_EQ(defaults.release_pubkey->size(), 44u);

    auto blank = read_env_config(
        env_of({{"VORN_MS_CLIENT_ID", ""}, {"VORN_UPDATER_PUBKEY", " "}, {"VORN_RELEASE_PUBKEY", "\n"}}));
    EXPECT_FALSE(blank.ms_client_id);
    EXPECT_FALSE(blank.updater_pubkey);
    EXPECT_FALSE(blank.release_pubkey);

    auto set = read_env_config(env_of({{"VORN_MS_CLIENT_ID", " my-app "}}));
    EXPECT_EQ(set.ms_client_id, "my-app");
}

TEST(EnvConfig, DevAndMockFlags) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> vars;
        bool dev, mock;
    };
    const Case cases[] = {
        {"nothing", {}, false, false},
        {"dev 1", {{"VORN_DEV", "1"}}, true, false},
        {"dev yes and mock true", {{"VORN_DEV", "yes"}, {"VORN_MOCK", "true"}}, true, true},
        {"capitals are not a flag", {{"VORN_DEV", "TRUE"}, {"VORN_MOCK", "1"}}, false, false},
        {"no trimming", {{"VORN_DEV", " 1"}}, false, false},
        {"mock without dev", {{"VORN_MOCK", "1"}}, false, false},
        {"other words", {{"VORN_DEV", "on"}}, false, false},
    };
    for (const auto& c : cases) {
        auto env = read_env_config(env_of(c.vars));
        EXPECT_EQ(env.dev, c.dev) << c.label;
        EXPECT_EQ(env.mock, c.mock) << c.label;
    }
}

TEST(EnvConfig, InvalidTextCountsAsUnset) {
    auto env = read_env_config(env_of({{"VORN_DOMAIN", "\xff\xfe"}}));
    EXPECT_EQ(env.domain, "vornclient.com");
}

}  // namespace
}  // namespace vorn
