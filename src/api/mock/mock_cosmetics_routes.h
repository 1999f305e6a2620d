#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// The cosmetics catalogue, the user's cosmetics and their slots, the shop and the entitlements.
std::span<const MockRoute> mock_cosmetics_routes();

}  // namespace vorn
