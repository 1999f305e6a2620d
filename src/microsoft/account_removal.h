#pragma once

#include <string_view>

#include "app/app_error.h"
#include "app/settings.h"
#include "microsoft/account_store.h"
#include "platform/credential_store.h"

namespace vorn {

// Forgets the account `uuid` of one mode, in this order: its secrets in the credential store
// (real mode only), its record with accounts.json, then the selection with settings.json (the
// first remaining account of the mode takes over a selection that named it). A uuid that names no
// account still rewrites both files. Each failing step leaves the earlier ones done; the answer
// is the settings now stored.
Result<LauncherSettings> remove_minecraft_account(CredentialStore* credentials, AccountStore& accounts,
                                                  SettingsStore& settings, std::string_view uuid, bool mock);

}  // namespace vorn
