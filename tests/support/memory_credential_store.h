#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"

namespace vorn::testing {

// A credential store in memory, for tests that are not about the keyring itself, with faults to
// inject: a store that refuses everything, or one that breaks after a number of writes.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view entry) override;
    Result<void> set(std::string_view entry, std::string_view text) override;
    Result<void> remove(std::string_view entry) override;
    Result<std::vector<std::string>> names_starting_with(std::string_view prefix) override;

    // Every call fails from now on (like a locked keyring), until switched back.
    void set_unavailable(bool unavailable);
    // The next `writes` calls of `set` succeed; every later one fails.
    void fail_after_writes(std::size_t writes);
    // The next `calls` calls of any kind answer as usual; every later one fails, as a store that
    // stopped answering would. A caller that loops far longer than it should then ends.
    void fail_after_calls(std::size_t calls);

    std::map<std::string, std::string> entries() const;
    // Every call so far as "get NAME", "set NAME", "remove NAME" or "list PREFIX", in order.
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    // Whether this call fails: the store is unavailable, or out of calls.
    bool refuses_call();

    std::map<std::string, std::string, std::less<>> entries_;
    std::vector<std::string> calls_;
    bool unavailable_ = false;
    std::optional<std::size_t> writes_left_;
    std::optional<std::size_t> calls_left_;
};

}  // namespace vorn::testing
