#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

// A minisign public key: the key id that signatures name and the Ed25519 key itself.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature: the signature of the data ("Ed" over the data itself, "ED" over its
// BLAKE2b-512 digest), the trusted comment and the global signature that binds the comment to it.
struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Failures are plain descriptions; callers put them into their own error.
template <typename T>
using MinisignResult = std::expected<T, std::string>;

// The key as the configuration carries it: standard base64 of the two-line public-key text
// ("untrusted comment: ..." and the key line).
MinisignResult<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);

// The signature as a release carries it: standard base64 of the four-line signature file.
MinisignResult<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Checks `data` against the signature: key id, the signature over the data, then the global
// signature over the signature and trusted comment. Each failure names which check failed.
MinisignResult<void> verify_minisign(std::string_view data, const MinisignSignature& signature,
                                     const MinisignPublicKey& key);

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vorn
