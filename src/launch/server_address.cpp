#include "launch/server_address.h"

#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxServerAddressCharacters = 255;

// C0 controls and DEL as single bytes; the C1 controls U+0080-U+009F are 0xC2 0x80-0x9F in UTF-8.
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> invite_server_address(std::string_view text) {
    const std::string_view address = trim_unicode(text);
    if (address.empty() || !is_valid_utf8(address)) return std::nullopt;
    // A leading "-" would be read by the game as one more option of the friend's choosing.
    if (address.front() == '-' || count_characters(address) > kMaxServerAddressCharacters) return std::nullopt;
    if (holds_control_character(address) || split_unicode_white_space(address).size() != 1) return std::nullopt;
    return std::string(address);
}

}  // namespace vorn
