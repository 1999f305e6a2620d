#pragma once

#include "app/dispatcher.h"

namespace vorn {

// profiles_list, profile_create, profile_update, profile_duplicate, profile_delete,
// profile_select, profile_open_folder.
void register_profile_commands(Dispatcher& dispatcher);

}  // namespace vorn
