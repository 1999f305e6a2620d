/*
 * Makes a fresh signing key pair with libsodium and wraps payloads in signed JSON envelopes whose
 * signature is standard base64.
 */
#include "support/release_signer.h"

#include <sodium.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fsutil/base64.h"

namespace vorn::testing {

ReleaseSigner::ReleaseSigner() : public_key_(crypto_sign_PUBLICKEYBYTES, '\0'), secret_key_(crypto_sign_SECRETKEYBYTES, '\0') {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key_.data()),
                        reinterpret_cast<unsigned char*>(secret_key_.data()));
}

std::string ReleaseSigner::public_key_base64() const { return base64_standard(public_key_); }

std::string ReleaseSigner::envelope(const std::string& payload) const {
    std::string signature(crypto_sign_BYTES, '\0');
    // The signature covers the payload's raw bytes, before JSON escaping, so a check must use the
    // decoded string.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         reinterpret_cast<const unsigned char*>(secret_key_.data()));
    return nlohmann::json{{"payload", payload}, {"signature", base64_standard(signature)}, {"key_id", "test"}}.dump();
}

}  // namespace vorn::testing
