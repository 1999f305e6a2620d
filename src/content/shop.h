#pragma once

// The shop's catalogue and payment methods, the checkout, and what the user is entitled to.
// Nothing is kept here: every answer is the service's.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/types/shop_types.h"

namespace vorn {

inline constexpr std::string_view kChooseProductOrSubscription = "Choose a product or a subscription";

// What the user wants to buy: exactly one of a product and a subscription (an empty text counts
// as given), and how they pay.
struct CheckoutChoice {
    std::optional<std::string> product_id;
    std::optional<std::string> subscription;
    std::string method;
};

// GET /shop/catalog and GET /shop/payment-methods, without the session.
boost::asio::awaitable<Result<ShopCatalog>> shop_catalog(ApiClient& client);
boost::asio::awaitable<Result<std::vector<PaymentMethod>>> shop_payment_methods(ApiClient& client);

// POST /shop/checkout with the session; the service's answer as any JSON value (null when it sent
// none). A choice of neither or both fails before anything is sent.
boost::asio::awaitable<Result<Json>> shop_checkout(ApiClient& client, CheckoutChoice choice);

// GET /me/entitlements with the session.
boost::asio::awaitable<Result<Entitlements>> me_entitlements(ApiClient& client);

// {method, product_id} or {method, subscription}; kind invalid for neither or both.
Result<Json> checkout_body(const CheckoutChoice& choice);

}  // namespace vorn
