/*
 * Keeps a bounded list of distinct secrets, oldest first, under one lock; listing them hands out a
 * copy.
 */
#include "api/known_secrets.h"

#include <algorithm>

namespace vorn {

void KnownSecrets::add(std::string_view secret) {
    if (secret.empty()) return;
    std::lock_guard guard(lock_);
    // One used again is kept as the newest.
    if (const auto known = std::ranges::find(secrets_, secret); known != secrets_.end()) secrets_.erase(known);
    // Comes after the erase, so adding a known secret to a full list pushes no other out.
    if (secrets_.size() == kMaxKept) secrets_.pop_front();
    secrets_.emplace_back(secret);
}

std::vector<std::string> KnownSecrets::list() const {
    std::lock_guard guard(lock_);
    return {secrets_.begin(), secrets_.end()};
}

}  // namespace vorn
