/*
 * Keeps the account records in memory behind one mutex and writes the whole list to its file after
 * each change. Loading fills the list once, and lookups hand out copies, so no caller holds a
 * reference into it. Changes are made in memory first and saved under the same lock; a failed save
 * is returned as an error but does not undo the change.
 */
#include "microsoft/account_store.h"

#include <fstream>
#include <sstream>

namespace vorn {

AccountStore::AccountStore(std::filesystem::path file, std::vector<McAccount> accounts, bool file_unreadable)
    : file_(std::move(file)), accounts_(std::move(accounts)) {
    if (file_unreadable) unreadable_.mark_unreadable();
}

std::unique_ptr<AccountStore> AccountStore::load(std::filesystem::path file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A file that exists but does not open is marked unreadable, a missing one is not. This
        // has to run before `file` is moved from on the next line.
        bool exists = std::filesystem::exists(file, ec);
        return std::make_unique<AccountStore>(std::move(file), std::vector<McAccount>{}, exists);
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto accounts = read_json_text_as<std::vector<McAccount>>(text.str());
    if (!accounts) return std::make_unique<AccountStore>(std::move(file), std::vector<McAccount>{}, true);
    return std::make_unique<AccountStore>(std::move(file), std::move(*accounts), false);
}

std::vector<McAccount> AccountStore::minecraft_accounts(bool mock) const {
    std::lock_guard guard(lock_);
    std::vector<McAccount> out;
    for (const auto& account : accounts_) {
        if (account.mock == mock) out.push_back(account);
    }
    return out;
}

std::optional<McAccount> AccountStore::find_account(std::string_view uuid, bool mock) const {
    std::lock_guard guard(lock_);
    for (const auto& account : accounts_) {
        if (account.mock == mock && account.uuid == uuid) return account;
    }
    return std::nullopt;
}

Result<void> AccountStore::update_accounts(std::string_view uuid) {
    std::lock_guard guard(lock_);
    for (auto& account : accounts_) {
        if (account.uuid == uuid) {
            account.needs_reauth = true;
            break;
        }
    }
    return save_locked();
}

Result<void> AccountStore::upsert_account(const McAccount& incoming) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const McAccount& a) {
        // The same uuid may be stored once per mode, so both fields make up the key.
        return a.uuid == incoming.uuid && a.mock == incoming.mock;
    });
    if (it != accounts_.end()) {
        it->name = incoming.name;
        // An incoming account without a skin clears the stored one.
        it->skin_url = incoming.skin_url;
        it->needs_reauth = false;
    } else {
        accounts_.push_back(incoming);
    }
    return save_locked();
}

Result<void> AccountStore::remove_account(std::string_view uuid, bool mock) {
    std::lock_guard guard(lock_);
    std::erase_if(accounts_, [&](const McAccount& a) { return a.uuid == uuid && a.mock == mock; });
    return save_locked();
}

// The caller must already hold `lock_`; std::mutex is not recursive, so it cannot be taken again
// here.
Result<void> AccountStore::save_locked() {
    // Has to come before the save, which replaces the file's old contents.
    unreadable_.before_write(file_);
    return save_accounts(file_, accounts_);
}

Result<void> save_accounts(const std::filesystem::path& file, const std::vector<McAccount>& accounts) {
    return write_json_atomic(file, write_json(accounts));
}

}  // namespace vorn
