#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// The friends list, friend requests and blocks.
std::span<const MockRoute> mock_social_routes();

}  // namespace vorn
