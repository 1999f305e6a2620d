#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// The account's data beyond the profile: the synced blobs, the data export, the Minecraft link
// and the public legal documents.
std::span<const MockRoute> mock_data_routes();

}  // namespace vorn
