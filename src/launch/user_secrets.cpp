/*
 * Gathers the user's secrets by adding the stored tokens of each real (not mock) account to the
 * set this run already holds, and returns that set as a list.
 */
#include "launch/user_secrets.h"

#include "api/keychain.h"
#include "app/app_state.h"
#include "microsoft/token_cache.h"

namespace vorn {

std::vector<std::string> secrets_known_for_user(AppState& st) {
    if (!st.api) return {};
    // A reference: tokens found below stay in the run's own set after this call.
    KnownSecrets& known = st.api->known_secrets;
    if (st.accounts) {
        for (const McAccount& account : st.accounts->minecraft_accounts(false)) {
            // Both layers must hold a value; a miss here still lets the refresh token below be
            // tried.
            if (auto token = read_cached_mc_token(st.api->credentials, mc_token_entry(account.uuid)); token && *token) {
                known.add((*token)->access_token);
            }
            if (auto refresh = keychain_get(st.api->credentials, ms_refresh_entry(account.uuid)); refresh && *refresh) {
                known.add(**refresh);
            }
        }
    }
    return known.list();
}

}  // namespace vorn
