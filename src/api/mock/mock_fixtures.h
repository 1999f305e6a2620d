#pragma once

#include <string_view>

namespace vorn {

// The fixtures document exactly as it was compiled into the program (mock/fixtures.json).
// `load_fixtures` (mock_backend.h) gives it parsed.
std::string_view mock_fixtures_text();

}  // namespace vorn
