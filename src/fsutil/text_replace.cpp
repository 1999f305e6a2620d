#include "fsutil/text_replace.h"

namespace vorn {

// Built by appending rather than replacing in place: GCC 12 at -O2 misjudges an in-place
// replacement that grows a short string and warns of a copy past its end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    out.append(text);
    return out;
}

}  // namespace vorn
