#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// News, the advertising configuration and the health probe: public, read-only answers.
std::span<const MockRoute> mock_content_routes();

}  // namespace vorn
