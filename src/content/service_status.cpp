/*
 * Asks the service for its advertising setup and its health, both through plain GET requests
 * without the session. They treat failure differently: ads_config replaces any failure with a
 * default value, while api_health passes failures on except the one that itself tells the service
 * is down.
 */
#include "content/service_status.h"

namespace vorn {

namespace {

constexpr std::string_view kAdsConfigPath = "/ads/config";
constexpr std::string_view kHealthPath = "/health";
constexpr std::string_view kDownStatus = "down";
constexpr std::uint16_t kServiceUnavailable = 503;

ApiRequest get_request(std::string_view path) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::string(path);
    return request;
}

}  // namespace

boost::asio::awaitable<AdsConfig> ads_config(ApiClient& client) {
    const ApiRequest request = get_request(kAdsConfigPath);
    auto answer = co_await api_send(client, request);
    if (!answer) co_return AdsConfig{};
    auto config = read_ads_config(*answer);
    // Without a configuration the page behaves as if advertising were off.
    if (!config) co_return AdsConfig{};
    co_return std::move(*config);
}

boost::asio::awaitable<Result<Health>> api_health(ApiClient& client) {
    const ApiRequest request = get_request(kHealthPath);
    auto answer = co_await api_send(client, request);
    if (!answer) {
        const AppError& error = answer.error();
        // Both conditions must hold: a 503 counts as "down" only in an error of kind Api. The
        // answer's body is not consulted.
        if (error.kind == ErrorKind::Api && error.status == kServiceUnavailable) co_return health_down();
        co_return fail(error);
    }
    // A successful answer can still fail here, when it does not read as a Health.
    co_return read_health(*answer);
}

Health health_down() { return Health{std::string(kDownStatus), std::nullopt, std::nullopt, std::nullopt}; }

}  // namespace vorn
