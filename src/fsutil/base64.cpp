/*
 * Encodes bytes through libsodium into a string sized once up front.
 */
#include "fsutil/base64.h"

#include <sodium.h>

namespace vorn {

std::string base64_standard(std::string_view bytes) {
    // The length counts the NUL: 4 bytes encode to 8 characters, so 9 here.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL that libsodium writes
    return text;
}

}  // namespace vorn
