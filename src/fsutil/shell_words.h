#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` as one word of a command the user pastes into a shell: as it is when nothing in it is
// special to the shell, else in single quotes (each quote inside written '\''). Bytes of UTF-8
// beyond ASCII are nothing special to a shell and stay as they are.
std::string shell_quoted(std::string_view text);

}  // namespace vorn
