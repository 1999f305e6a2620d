#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"

namespace vorn {

// The test host's credential store: entries in memory for the life of the process.
class HostCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(entry);
        if (it == entries_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Result<void> set(std::string_view entry, std::string_view text) override {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::string(entry), std::string(text));
        return {};
    }
    Result<void> remove(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
        return {};
    }

    Result<std::vector<std::string>> names_starting_with(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
            names.push_back(it->first);
        }
        return names;
    }

    // Every entry as stored (a split value's main entry and parts apart), for the test rig.
    std::map<std::string, std::string> entries() {
        std::lock_guard lock(mutex_);
        return {entries_.begin(), entries_.end()};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace vorn
