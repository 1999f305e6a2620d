/*
 * Feeds bytes to an OpenSSL SHA-256 context as they arrive, started by the constructor and closed
 * by the call that spells the digest.
 */
#include "fsutil/sha256.h"

#include <openssl/evp.h>

namespace vorn {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}

struct Sha256Stream::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr);
}

// Defined here because deleting `Context` needs its full type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_->md.get(), digest, &length);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0x0a gives "0a", never a lone digit.
        hex += kHexDigits[digest[i] >> 4];
        hex += kHexDigits[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace vorn
