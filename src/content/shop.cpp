/*
 * Requests the shop's catalogue, payment methods and the user's entitlements, and starts a
 * checkout. The catalogue and payment methods go out without the session, the other two with it.
 * Answers are read into typed values, except the checkout's, which is returned as plain JSON.
 */
#include "content/shop.h"

#include "api/session.h"
#include "api/typed_requests.h"

namespace vorn {

namespace {

constexpr std::string_view kCatalogPath = "/shop/catalog";
constexpr std::string_view kPaymentMethodsPath = "/shop/payment-methods";
constexpr std::string_view kCheckoutPath = "/shop/checkout";
constexpr std::string_view kEntitlementsPath = "/me/entitlements";

ApiRequest get_request(std::string_view path) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::string(path);
    return request;
}

}  // namespace

boost::asio::awaitable<Result<ShopCatalog>> shop_catalog(ApiClient& client) {
    const ApiRequest request = get_request(kCatalogPath);
    auto answer = co_await api_send(client, request);
    if (!answer) co_return fail(answer.error());
    co_return read_shop_catalog(*answer);
}

boost::asio::awaitable<Result<std::vector<PaymentMethod>>> shop_payment_methods(ApiClient& client) {
    const ApiRequest request = get_request(kPaymentMethodsPath);
    auto answer = co_await api_send(client, request);
    if (!answer) co_return fail(answer.error());
    co_return read_payment_methods(*answer);
}

boost::asio::awaitable<Result<Json>> shop_checkout(ApiClient& client, CheckoutChoice choice) {
    // Built before the request, so an invalid choice costs no call to the service.
    auto body = checkout_body(choice);
    if (!body) co_return fail(body.error());
    co_return co_await api_authed_value(client, HttpMethod::Post, std::string(kCheckoutPath), std::move(*body));
}

boost::asio::awaitable<Result<Entitlements>> me_entitlements(ApiClient& client) {
    auto answer = co_await api_send_authed(client, get_request(kEntitlementsPath));
    if (!answer) co_return fail(answer.error());
    co_return read_entitlements(*answer);
}

Result<Json> checkout_body(const CheckoutChoice& choice) {
    // Equal flags mean both or neither were given. A product alone compares true with false and
    // passes; an empty product text together with a subscription is refused, as both are present.
    if (choice.product_id.has_value() == choice.subscription.has_value())
        return fail(AppError::invalid(std::string(kChooseProductOrSubscription)));
    Json body{{"method", choice.method}};
    // The check above leaves exactly one of the two set, so the else branch can read the
    // subscription without testing it.
    if (choice.product_id) body["product_id"] = *choice.product_id;
    else body["subscription"] = *choice.subscription;
    return body;
}

}  // namespace vorn
