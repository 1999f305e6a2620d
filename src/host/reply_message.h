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

// The arguments of one call, {"id", "cmd", "args"}, as the caller wrote them, so that a command's
// reader still sees a key given twice; "{}" when the call has none.
inline std::string call_args_text(std::string_view call_text, const Json& call) {
    if (auto as_written = json_member_text(call_text, "args")) return std::string(*as_written);
    auto args = call.find("args");
    return args == call.end() ? "{}" : args->dump();
}

}  // namespace vorn
