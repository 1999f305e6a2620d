#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Random bytes for the verifier and the state; 64 and 24 bytes give 86 and 32 characters.
inline constexpr std::size_t kPkceVerifierBytes = 64;
inline constexpr std::size_t kPkceStateBytes = 24;

// `bytes` bytes from the system's secure random source as base64url text without padding.
std::string random_pkce_string(std::size_t bytes);

// The S256 code challenge of a verifier: base64url (no padding) of the SHA-256 of its characters.
std::string pkce_s256_challenge(std::string_view verifier);

// The values of one browser sign-in. The verifier and the state never leave this process except
// towards the identity platform.
struct PkceValues {
    std::string verifier;
    std::string challenge;
    std::string state;
};

PkceValues make_pkce_values();

}  // namespace vorn
