#include "api/mock/mock_content_routes.h"

#include "api/mock/mock_content_records.h"
#include "api/mock/mock_json.h"
#include "app/app_config.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// Where the imitated service explains its advertising.
constexpr std::string_view kAdsWhyUrl = "https://vornclient.com/legal/cookies#ads";
constexpr std::string_view kHealthOk = "ok";
constexpr std::string_view kMockVersion = "mock";

// The query (the launcher asks for a limit) is ignored: the whole list is answered.
MockResult news(MockState&, const MockRequest&) {
    return MockReply::json(mock_news_items(json_member(load_fixtures(), "news")));
}

// Built anew rather than copied: the fixture's frame address and house ads are not passed on,
// and the consent rule and the explanation link are the imitated service's own.
MockResult ads_config(MockState&, const MockRequest&) {
    const Json& config = json_member(load_fixtures(), "ads_config");
    const bool enabled = json_is_true(config, "enabled");
    const Json& slots = json_member(config, "slots");
    return MockReply::json(Json{
        {"enabled", enabled},
        {"slots", enabled && slots.is_array() ? mock_ad_slot_records(slots) : Json::array()},
        {"network", json_member(config, "network")},
        {"network_id", nullptr},
        {"personalised_requires_consent", true},
        {"why_url", kAdsWhyUrl},
    });
}

MockResult health(MockState&, const MockRequest&) {
    return MockReply::json(Json{
        {"status", kHealthOk},
        {"database", kHealthOk},
        {"redis", kHealthOk},
        {"version", kMockVersion},
    });
}

constexpr std::uint64_t kMockDefaultReleaseSize = 40'000'000;
constexpr std::string_view kMockDefaultReleaseVersion = "0.0.0";
constexpr std::uint64_t kMockReleaseAge = 86'400;

// The signed envelope of the channel's one mock release, built for the running platform so that
// mock mode finds a build to install. Nothing signs it: the key id says so.
MockResult release_manifest(MockState&, const MockRequest& request) {
    const std::string channel(request.segments[1]);
    const Json& release = json_member(json_member(load_fixtures(), "release"), channel);
    if (release.is_null() || !release.is_object()) return mock_refusal(404, "not_found");
    const Json& size_value = json_member(release, "size");
    std::uint64_t size = kMockDefaultReleaseSize;
    if (size_value.is_number_unsigned()) {
        size = size_value.get<std::uint64_t>();
    } else if (size_value.is_number_integer() && size_value.get<std::int64_t>() >= 0) {
        size = static_cast<std::uint64_t>(size_value.get<std::int64_t>());
    }
    const Json& version_value = json_member(release, "version");
    const std::string version =
        version_value.is_string() ? version_value.get<std::string>() : std::string(kMockDefaultReleaseVersion);
    const std::uint64_t now = unix_now();
    Json payload{
        {"schema", 1},
        {"channel", channel},
        {"generated_at", format_utc_iso8601(now)},
        {"releases", Json::array({Json{
            {"product", "client"},
            {"target", kTargetOs},
            {"arch", kTargetArch},
            {"version", version},
            {"minecraft_version", json_member(release, "minecraft")},
            {"pub_date", format_utc_iso8601(now - kMockReleaseAge)},
            {"notes", nullptr},
            {"signature", nullptr},
            {"files", Json::array({mock_manifest_file(version, mock_client_executable(kTargetOs), size)})},
        }})},
    };
    return MockReply::json(Json{{"payload", payload.dump()}, {"signature", nullptr}, {"key_id", "mock"}});
}

constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "news", false, news},
    {HttpMethod::Get, "ads/config", false, ads_config},
    {HttpMethod::Get, "health", false, health},
    {HttpMethod::Get, "releases/*/manifest", false, release_manifest},
};

}  // namespace

std::span<const MockRoute> mock_content_routes() { return kRoutes; }

}  // namespace vorn
