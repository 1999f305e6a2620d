/*
 * Fills buffers with random bytes and turns such bytes into text; both text forms draw through the
 * raw-byte function, which sets up libsodium before its first draw and ends the process if that
 * fails.
 */
#include "fsutil/secure_random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vorn {

namespace {

void ensure_sodium() {
    // Without a random source libsodium would hand out guessable values; stop instead.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("[vorn] no secure random source\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

}  // namespace

void secure_random_bytes(void* out, std::size_t size) {
    ensure_sodium();
    randombytes_buf(out, size);
}

std::string secure_random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    secure_random_bytes(raw.data(), raw.size());
    // One char extra for the null libsodium writes: 6 bytes take 13 chars, and 12 remain after the
    // pop.
    std::string text(bytes * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), raw.data(), raw.size());
    text.pop_back();
    return text;
}

std::string secure_random_base64(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    secure_random_bytes(raw.data(), raw.size());
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), variant);
    // The length macro counts the closing null, so the text is cut there: 16 bytes give 24
    // characters.
    text.resize(text.find('\0'));
    return text;
}

}  // namespace vorn
