#pragma once

#include "app/dispatcher.h"

namespace vorn {

// friends_get, friend_request, friend_answer, friend_cancel, friend_remove, friend_block and
// presence_set.
void register_social_commands(Dispatcher& dispatcher);

}  // namespace vorn
