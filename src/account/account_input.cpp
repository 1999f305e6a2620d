/*
 * Cleans typed text in layers: the optional code builds on the normalised code, which starts from
 * the Unicode trim.
 */
#include "account/account_input.h"

#include <algorithm>

#include "api/mock/mock_request.h"

namespace vorn {

std::string trimmed_text(std::string_view text) { return std::string(trim_unicode(text)); }

std::string normalise_code(std::string_view code) {
    std::string out = trimmed_text(code);
    std::erase(out, ' ');
    return out;
}

std::optional<std::string> optional_code(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    std::string normalised = normalise_code(*code);
    // Input of spaces alone counts as no code.
    if (normalised.empty()) return std::nullopt;
    return normalised;
}

}  // namespace vorn
