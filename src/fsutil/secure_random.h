#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// Bytes from the system's secure random source (libsodium, initialised on first use).
void secure_random_bytes(void* out, std::size_t size);

// `bytes` random bytes as lower-case hexadecimal text.
std::string secure_random_hex(std::size_t bytes);

// `bytes` random bytes as standard base64 with padding.
std::string secure_random_base64(std::size_t bytes);

}  // namespace vorn
