#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// The signed-in user's own account: GET, PATCH and DELETE /me, the avatar and the privacy
// consents.
std::span<const MockRoute> mock_account_routes();

}  // namespace vorn
