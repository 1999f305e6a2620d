#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// The mod catalogue: search, one mod's detail and its versions; public and read-only.
std::span<const MockRoute> mock_mods_routes();

}  // namespace vorn
