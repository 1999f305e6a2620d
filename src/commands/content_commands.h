#pragma once

#include "app/dispatcher.h"

namespace vorn {

// news_get, ads_config and api_health.
void register_content_commands(Dispatcher& dispatcher);

}  // namespace vorn
