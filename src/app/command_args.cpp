/*
 * Finds a call's arguments by key and words the refusals.
 */
#include "app/command_args.h"

namespace vorn {

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const JsonDoc> doc)
    : command_(std::move(command)), doc_(std::move(doc)) {}

const Json* CommandArgs::find(std::string_view key) const {
    // Arguments that aren't an object, such as `[1]`, hold no keys: required ones are refused as
    // missing, optional ones read as none.
    if (!doc_ || !doc_->value.is_object()) return nullptr;
    auto it = doc_->value.find(key);
    return it == doc_->value.end() ? nullptr : &*it;
}

std::unexpected<CallRefusal> CommandArgs::refuse(std::string_view key, const std::string& reason) const {
    return std::unexpected(CallRefusal{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)});
}

}  // namespace vorn
