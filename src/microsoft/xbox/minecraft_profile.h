#pragma once

// The Minecraft profile that belongs to a Minecraft services token. Minecraft services have none
// for an account that does not own the game, so a profile is also the proof of ownership.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

inline constexpr std::chrono::seconds kMcProfileTimeout{30};

struct Skin {
    std::string state;
    std::string url;
};

// The answer of the profile request.
struct ProfileAnswer {
    std::string id;
    std::string name;
    std::vector<Skin> skins;
};

template <>
struct JsonRecord<Skin> {
    static constexpr std::string_view name = "Skin";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(defaulted("state", &Skin::state), defaulted("url", &Skin::url));
};

template <>
struct JsonRecord<ProfileAnswer> {
    static constexpr std::string_view name = "ProfileAnswer";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("id", &ProfileAnswer::id),
                                                   required("name", &ProfileAnswer::name),
                                                   defaulted("skins", &ProfileAnswer::skins));
};

struct McProfile {
    std::string id;    // the account uuid as Minecraft services write it
    std::string name;  // the user name
    std::optional<std::string> skin_url;

    friend bool operator==(const McProfile&, const McProfile&) = default;
};

// The address of the first active skin, upgraded to https, when it lies on the skin texture host;
// none otherwise (a later skin is never taken instead).
std::optional<std::string> active_skin_url(const std::vector<Skin>& skins);

boost::asio::awaitable<Result<McProfile>> fetch_minecraft_profile(HttpClient& http, const ServiceHosts& hosts,
                                                                  std::string access_token,
                                                                  std::chrono::milliseconds timeout = kMcProfileTimeout);

}  // namespace vorn
