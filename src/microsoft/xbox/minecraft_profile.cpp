/*
 * Loads the profile behind a Minecraft services token and reduces it to id, name and an optional
 * skin address. The request must succeed, answer 200 and parse before the skins are looked at;
 * each earlier failure returns its own error. A skin that is missing or refused leaves the address
 * empty and does not fail the profile.
 */
#include "microsoft/xbox/minecraft_profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "fsutil/text_replace.h"

namespace vorn {

namespace {

constexpr std::string_view kProfilePath = "/minecraft/profile";
// Skins are loaded by the page; only the game's own texture host is trusted for them.
constexpr std::string_view kSkinAddressPrefix = "https://textures.minecraft.net/";
constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusUnauthorized = 401;
constexpr std::uint16_t kStatusNotFound = 404;

// Folds only A to Z, independent of the locale. The size test must stay first, because std::equal
// reads as many characters from b as a has.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

std::optional<std::string> active_skin_url(const std::vector<Skin>& skins) {
    // The search stops at the first match, so "ACTIVE" and "active" both count and list order
    // decides between several.
    auto active = std::ranges::find_if(skins, [](const Skin& s) { return equals_ignoring_ascii_case(s.state, "active"); });
    if (active == skins.end()) return std::nullopt;
    // Built in the optional that is returned: GCC 12 at -O2 misjudges a move of a finished string
    // into a new one and warns of a copy past its end.
    std::optional<std::string> url(replace_all(active->url, "http://", "https://"));
    // Tested after the upgrade to https, so a plain http address on the texture host passes. The
    // prefix ends in a slash, so a longer host name that merely begins the same way is refused.
    if (!url->starts_with(kSkinAddressPrefix)) url.reset();
    return url;
}

boost::asio::awaitable<Result<McProfile>> fetch_minecraft_profile(HttpClient& http, const ServiceHosts& hosts,
                                                                  std::string access_token,
                                                                  std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = hosts.minecraft_services + std::string(kProfilePath);
    request.headers = {{"Authorization", "Bearer " + access_token}};
    request.timeout = timeout;
    request.max_body_bytes = kMaxServiceAnswerBytes;

    auto answer = co_await http.send(std::move(request));
    if (!answer) co_return fail(error_from_http(answer.error()));
    switch (answer->status) {
        case kStatusOk: break;
        // The token was not accepted, which calls for a new sign-in and is kept apart from the
        // general failure below.
        case kStatusUnauthorized: co_return fail(AppError::reauth_required("this Minecraft account"));
        case kStatusNotFound:
            co_return fail(AppError::microsoft(
                "This Microsoft account doesn't own Minecraft: Java Edition (or hasn't picked a username yet)."));
        default:
            co_return fail(AppError::microsoft(fmt::format("Could not load the Minecraft profile ({})", answer->status)));
    }

    auto profile = read_json_text_as<ProfileAnswer>(answer->body);
    if (!profile) co_return fail(error_from_http(HttpFailure{HttpFailureClass::Decode, profile.error(), {}}));
    // An empty result is carried into McProfile as it is.
    auto skin_url = active_skin_url(profile->skins);
    co_return McProfile{std::move(profile->id), std::move(profile->name), std::move(skin_url)};
}

}  // namespace vorn
