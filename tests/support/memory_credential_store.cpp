/*
 * Keeps credentials in an ordered map and logs the calls made on it, so a test can read back both
 * the contents and the sequence of requests. The four store operations share one path: take the
 * mutex, log the call, ask refuses_call, then touch the map. Because logging comes first, a
 * refused call still appears in calls().
 */
#include "support/memory_credential_store.h"

#include <fmt/format.h>

namespace vorn::testing {

namespace {

AppError refused() { return AppError::keychain("Couldn't access platform secure storage: the keyring is locked"); }

}  // namespace

// The caller must already hold mutex_, because this reads and changes the counters without
// locking. With calls_left_ at 2, two calls pass and leave 0, and the third is refused with the
// count staying at 0. While the store is unavailable, refusals use up none of the count.
bool MemoryCredentialStore::refuses_call() {
    if (unavailable_) return true;
    if (!calls_left_) return false;
    if (*calls_left_ == 0) return true;
    --*calls_left_;
    return false;
}

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view entry) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("get {}", entry));
    if (refuses_call()) return fail(refused());
    auto found = entries_.find(entry);
    if (found == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(found->second);
}

Result<void> MemoryCredentialStore::set(std::string_view entry, std::string_view text) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("set {}", entry));
    if (refuses_call()) return fail(refused());
    // This is checked after refuses_call, so a set refused there uses up no write, while a set
    // refused here has already used one of the calls left.
    if (writes_left_) {
        if (*writes_left_ == 0) return fail(AppError::keychain("Platform secure storage failure: write refused"));
        --*writes_left_;
    }
    entries_.insert_or_assign(std::string(entry), std::string(text));
    return {};
}

Result<void> MemoryCredentialStore::remove(std::string_view entry) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("remove {}", entry));
    if (refuses_call()) return fail(refused());
    if (auto found = entries_.find(entry); found != entries_.end()) entries_.erase(found);
    return {};
}

Result<std::vector<std::string>> MemoryCredentialStore::names_starting_with(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("list {}", prefix));
    if (refuses_call()) return fail(refused());
    std::vector<std::string> names;
    // The map is sorted, so names sharing a prefix lie side by side from lower_bound on, and the
    // first mismatch ends the list. An empty prefix lists every entry.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
        names.push_back(it->first);
    }
    return names;
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

void MemoryCredentialStore::fail_after_writes(std::size_t writes) {
    std::lock_guard lock(mutex_);
    writes_left_ = writes;
}

void MemoryCredentialStore::fail_after_calls(std::size_t calls) {
    std::lock_guard lock(mutex_);
    calls_left_ = calls;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::vector<std::string> MemoryCredentialStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace vorn::testing
