#pragma once

#include <string>

namespace vorn::testing {

// An Ed25519 key pair made for one test, standing in for the maker's release key.
class ReleaseSigner {
public:
    ReleaseSigner();

    // The public key as the launcher's release key setting holds it (standard base64).
    std::string public_key_base64() const;

    // The service's envelope {"payload", "signature", "key_id"} around `payload`, signed.
    std::string envelope(const std::string& payload) const;

private:
    std::string public_key_;
    std::string secret_key_;
};

}  // namespace vorn::testing
