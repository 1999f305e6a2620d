/*
 * Keeps an account's two tokens as separate credential store entries, the Minecraft token as
 * compact JSON and the refresh token as plain text. Writing and deleting each take two steps
 * without a rollback, so a failure in between leaves one entry changed.
 */
#include "microsoft/token_cache.h"

#include <fmt/format.h>

#include "api/keychain.h"

namespace vorn {

std::string mc_token_entry(std::string_view uuid) { return fmt::format("{}{}", kMcTokenEntryPrefix, uuid); }

std::string ms_refresh_entry(std::string_view uuid) { return fmt::format("{}{}", kMsRefreshEntryPrefix, uuid); }

Result<std::optional<McToken>> read_cached_mc_token(CredentialStore* store, std::string_view entry) {
    auto text = keychain_get(store, entry);
    // Only a failing store is an error here; a missing entry and unreadable text both come back as
    // an empty optional.
    if (!text) return fail(text.error());
    if (!*text) return std::optional<McToken>{};
    auto token = read_json_text_as<McToken>(**text);
    if (!token) return std::optional<McToken>{};
    return std::optional<McToken>(std::move(*token));
}

Result<void> store_account_tokens(CredentialStore* store, std::string_view uuid, std::string_view ms_refresh_token,
                                  const McToken& token) {
    if (!ms_refresh_token.empty()) {
        // A failed write returns at once, leaving the older Minecraft token entry untouched.
        if (auto written = keychain_write(store, ms_refresh_entry(uuid), ms_refresh_token); !written) return written;
    }
    auto text = json_compact(write_json(token));
    if (!text) return fail(text.error());
    return keychain_write(store, mc_token_entry(uuid), *text);
}

Result<void> delete_account_tokens(CredentialStore* store, std::string_view uuid) {
    if (auto removed = keychain_delete(store, ms_refresh_entry(uuid)); !removed) return removed;
    return keychain_delete(store, mc_token_entry(uuid));
}

}  // namespace vorn
