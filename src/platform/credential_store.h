#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// The operating system's store of secrets, holding one text per entry name under the
// application's own service name. It is the only place where tokens are kept. Every failure is
// kind `keychain` with the store's description; a missing entry is not a failure.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored text, or none when there is no such entry.
    virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
    // Creates the entry or replaces its text.
    virtual Result<void> set(std::string_view entry, std::string_view text) = 0;
    // Removes the entry; removing one that does not exist succeeds.
    virtual Result<void> remove(std::string_view entry) = 0;
    // The names of the entries that start with `prefix`, in no particular order, from one look
    // at the store however many there are.
    virtual Result<std::vector<std::string>> names_starting_with(std::string_view prefix) = 0;
};

}  // namespace vorn
