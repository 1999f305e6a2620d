#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "fsutil/stored_json.h"
#include "json/json_record.h"

namespace vorn {

// One Minecraft account added through a Microsoft sign-in. Its tokens live in the credential
// store under its uuid, never here.
struct McAccount {
    std::string uuid;
    std::string name;
    std::optional<std::string> skin_url;
    std::uint64_t added_at = 0;
    bool needs_reauth = false;
    bool mock = false;

    friend bool operator==(const McAccount&, const McAccount&) = default;
};

template <>
struct JsonRecord<McAccount> {
    static constexpr std::string_view name = "McAccount";
    static constexpr auto fields = std::make_tuple(
        required("uuid", &McAccount::uuid), required("name", &McAccount::name),
        optional("skin_url", &McAccount::skin_url), defaulted("added_at", &McAccount::added_at),
        defaulted("needs_reauth", &McAccount::needs_reauth), defaulted("mock", &McAccount::mock));
};

// accounts.json and the accounts of both modes, in the order they were first added.
class AccountStore {
public:
    AccountStore() = default;
    AccountStore(std::filesystem::path file, std::vector<McAccount> accounts, bool file_unreadable);

    // Reads accounts.json once at start; a missing or bad file (one bad record is enough) gives
    // no accounts, and a bad file is kept aside before it is first overwritten.
    static std::unique_ptr<AccountStore> load(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Copies of the records of one mode, in list order.
    std::vector<McAccount> minecraft_accounts(bool mock) const;
    std::optional<McAccount> find_account(std::string_view uuid, bool mock) const;

    // Marks the first record with this uuid (of either mode) as needing a new sign-in and saves.
    Result<void> update_accounts(std::string_view uuid);

    // Adds the account, or refreshes the name and skin of the one with the same uuid and mode
    // (keeping its place and first-added time) and clears its re-sign-in mark; then saves.
    Result<void> upsert_account(const McAccount& account);

    // Drops every record of this uuid in this mode (the other mode's record stays) and saves,
    // also when none matched. A failed save keeps the removal in memory.
    Result<void> remove_account(std::string_view uuid, bool mock);

private:
    Result<void> save_locked();

    std::filesystem::path file_;
    mutable std::mutex lock_;
    std::vector<McAccount> accounts_;
    UnreadableFileGuard unreadable_;
};

// Writes the records as the pretty JSON array of accounts.json.
Result<void> save_accounts(const std::filesystem::path& file, const std::vector<McAccount>& accounts);

}  // namespace vorn
