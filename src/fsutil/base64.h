#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The bytes as standard base64 with padding.
std::string base64_standard(std::string_view bytes);

}  // namespace vorn
