#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/json_doc.h"

namespace vorn {

// The host's reply to one call, {"id", "ok", "value"}. The value goes out as the dispatcher wrote
// it, so records keep their field order.
inline std::string reply_message(const Json& id, bool ok, std::string_view value_json) {
    return fmt::format(R"({{"id":{},"ok":{},"value":{}}})", id.dump(), ok ? "true" : "false", value_json);
}

}  // namespace vorn
