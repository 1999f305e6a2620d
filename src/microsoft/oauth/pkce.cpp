/*
 * Produces the random values of one sign-in and the challenge derived from the verifier, all as
 * URL-safe text that needs no escaping in a query.
 */
#include "microsoft/oauth/pkce.h"

#include <array>
#include <vector>

#include <sodium.h>

#include "fsutil/secure_random.h"

namespace vorn {

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length macro counts the terminating NUL, which the resize below cuts off: a 32-byte
    // digest needs 44 bytes here and ends as 43 characters.
    std::string text(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, variant);
    text.resize(text.find('\0'));
    return text;
}

}  // namespace

std::string random_pkce_string(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    secure_random_bytes(raw.data(), raw.size());
    auto text = base64url(raw.data(), raw.size());
    // Wipes the raw bytes, since the text can be decoded back to them.
    sodium_memzero(raw.data(), raw.size());
    return text;
}

std::string pkce_s256_challenge(std::string_view verifier) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest.data(), digest.size());
}

PkceValues make_pkce_values() {
    PkceValues values;
    values.verifier = random_pkce_string(kPkceVerifierBytes);
    // Hashes the verifier's text, not its raw bytes, because the server repeats the hash over the
    // characters it receives.
    values.challenge = pkce_s256_challenge(values.verifier);
    values.state = random_pkce_string(kPkceStateBytes);
    return values;
}

}  // namespace vorn
