/*
 * Reads the shop, payment-method and entitlements answers, each through read_api_answer, so a 204
 * or an empty body fails instead of giving an empty record.
 */
#include "api/types/shop_types.h"

#include "api/types/social_types.h"

namespace vorn {

Result<ShopCatalog> read_shop_catalog(const ApiResponse& response) { return read_api_answer<ShopCatalog>(response); }

Result<std::vector<PaymentMethod>> read_payment_methods(const ApiResponse& response) {
    return read_api_answer<std::vector<PaymentMethod>>(response);
}

Result<Entitlements> read_entitlements(const ApiResponse& response) { return read_api_answer<Entitlements>(response); }

}  // namespace vorn
