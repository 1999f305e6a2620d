#include "microsoft/account_removal.h"

#include "microsoft/token_cache.h"

namespace vorn {

namespace {

// "#" joins an entry's name to the index of one of its parts, so a uuid holding it would name a
// part of another account's secret rather than an entry of its own. Minecraft profile ids are
// hexadecimal, and nothing ever stores secrets under such a uuid.
bool may_own_credentials(std::string_view uuid) { return uuid.find('#') == std::string_view::npos; }

}  // namespace

Result<LauncherSettings> remove_minecraft_account(CredentialStore* credentials, AccountStore& accounts,
                                                  SettingsStore& settings, std::string_view uuid, bool mock) {
    if (!mock && may_own_credentials(uuid)) {
        if (auto deleted = delete_account_tokens(credentials, uuid); !deleted) return fail(deleted.error());
    }
    if (auto removed = accounts.remove_account(uuid, mock); !removed) return fail(removed.error());

    std::optional<std::string> successor;
    if (auto left = accounts.minecraft_accounts(mock); !left.empty()) successor = left.front().uuid;
    return settings.update([&](LauncherSettings& s) {
        if (s.selected_account && *s.selected_account == uuid) s.selected_account = successor;
    });
}

}  // namespace vorn
