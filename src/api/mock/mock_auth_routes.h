#pragma once

#include <span>

#include "api/mock/mock_router.h"

namespace vorn {

// Sign-in, refresh and sign-out, registration and e-mail verification, password reset, two-factor
// setup and the list of signed-in sessions: everything under /auth.
std::span<const MockRoute> mock_auth_routes();

}  // namespace vorn
