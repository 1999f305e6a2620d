#include "api/mock/mock_content_routes.h"

#include "api/mock/mock_content_records.h"
#include "api/mock/mock_json.h"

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

constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "news", false, news},
    {HttpMethod::Get, "ads/config", false, ads_config},
    {HttpMethod::Get, "health", false, health},
};

}  // namespace

std::span<const MockRoute> mock_content_routes() { return kRoutes; }

}  // namespace vorn
