#pragma once

// The launcher's entries in the credential store. Every value is written split: the main entry
// holds "chunks:{n}:{g}" and the entries "{name}#{g}.0" .. "{name}#{g}.{n-1}" hold the value in
// pieces of at most 1000 characters, a limit some stores put on one secret. The generation g
// names the set of parts that the main entry stands for, so that a value is replaced by writing
// a new set and then switching the main entry. Older launchers wrote "chunks:{n}" over the parts
// "{name}#0" .. "{name}#{n-1}"; that form still reads. A main entry in any other form is read as
// the value itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "platform/credential_store.h"

namespace vorn {

// Characters (not bytes) in one part of a split value.
inline constexpr std::size_t kKeychainPartChars = 1000;
// Parts of the longest value that is stored. The values kept (sessions, tokens) span a few; a
// main entry that names more is damaged.
inline constexpr std::size_t kKeychainMaxParts = 64;

// The user's service session, in normal runs and in mock mode.
inline constexpr std::string_view kSessionEntry = "vorn-session";
inline constexpr std::string_view kMockSessionEntry = "vorn-session-mock";

// One entry of the credential store under the application's service name.
class KeychainEntry {
public:
    KeychainEntry(CredentialStore& store, std::string name) : store_(&store), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    Result<std::optional<std::string>> read() const { return store_->get(name_); }
    Result<void> write(std::string_view text) const { return store_->set(name_, text); }
    // A missing entry counts as removed.
    Result<void> remove() const { return store_->remove(name_); }

private:
    CredentialStore* store_;
    std::string name_;
};

// Opens the entry `name`; fails (kind keychain) when there is no credential store to open it in.
Result<KeychainEntry> keychain_entry(CredentialStore* store, std::string_view name);

// The value stored under `name`, joined from its parts; none when there is no main entry. A part
// that is missing, or a main entry naming more than kKeychainMaxParts, fails with "stored secret
// `{name}` is incomplete".
Result<std::optional<std::string>> keychain_get(CredentialStore* store, std::string_view name);

// Stores `text` under `name` in the split form. The new parts are written under a generation the
// main entry does not name, then the main entry switches to them, then the old parts go: a write
// that fails or is cut off anywhere leaves the old value readable whole. After a successful write
// no other part of the name is left, of the older launchers' form either. A text of more than
// kKeychainMaxParts parts is refused.
Result<void> keychain_write(CredentialStore* store, std::string_view name, std::string_view text);

// Removes the main entry and every part of its name, of every generation (the older launchers'
// "{name}#0".. too), whether the main entry names them or an interrupted write or switch left them;
// an entry that does not exist is removed already.
Result<void> keychain_delete(CredentialStore* store, std::string_view name);

}  // namespace vorn
