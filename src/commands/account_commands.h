#pragma once

#include "app/dispatcher.h"

namespace vorn {

// The user record, display name and avatar, privacy consents, legal documents, data export and
// account deletion, and the synced text blobs.
void register_account_commands(Dispatcher& dispatcher);

}  // namespace vorn
