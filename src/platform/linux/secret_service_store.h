#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace vorn {

// Longest wait for the keyring in one operation; a keyring that does not answer by then is
// reported as unavailable instead of holding up the caller.
inline constexpr std::chrono::seconds kKeyringCallLimit{5};

// The credential store of a Linux desktop: items of the Secret Service (gnome-keyring, KWallet's
// bridge, ...) in the default collection, found by the attributes {service: the application
// identifier, account: the entry name}. It never asks the user anything: a locked or missing
// keyring is a failure, never a prompt, and there is no fallback to a plain file.
class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds call_limit = kKeyringCallLimit);

    Result<std::optional<std::string>> get(std::string_view entry) override;
    Result<void> set(std::string_view entry, std::string_view text) override;
    Result<void> remove(std::string_view entry) override;
    Result<std::vector<std::string>> names_starting_with(std::string_view prefix) override;

private:
    std::chrono::milliseconds call_limit_;
};

}  // namespace vorn
