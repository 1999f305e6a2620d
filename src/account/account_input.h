#pragma once

// How the account commands read what the user typed: e-mail addresses, tokens and names lose the
// white space at their ends, codes lose every space as well, passwords are never touched.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Without Unicode white space at either end.
std::string trimmed_text(std::string_view text);

// A typed two-factor or recovery code: trimmed, then every U+0020 removed. Tabs and other white
// space inside stay; the result may be empty.
std::string normalise_code(std::string_view code);

// The same for a code that may be left out: none when absent or when nothing remains.
std::optional<std::string> optional_code(const std::optional<std::string>& code);

}  // namespace vorn
