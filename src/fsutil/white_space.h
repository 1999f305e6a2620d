#pragma once

#include <string_view>

namespace vorn {

// The text without leading and trailing code points of the Unicode White_Space property: a
// no-break space or an ideographic space pasted around a name or a path goes like a blank.
// Text that is not valid UTF-8 stops the trimming where it starts.
std::string_view trim_white_space(std::string_view text);

}  // namespace vorn
