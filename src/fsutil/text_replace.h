#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` with every occurrence of `from` replaced by `to`, matches taken left to right without
// overlap; nothing put in is searched again. An empty `from` matches nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vorn
