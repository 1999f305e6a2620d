/*
 * Reads the friends, blocks and sessions answers through read_api_answer, and a linked Minecraft
 * account from JSON parsed earlier.
 */
#include "api/types/social_types.h"

namespace vorn {

Result<FriendsResp> read_friends_resp(const ApiResponse& response) { return read_api_answer<FriendsResp>(response); }

Result<std::vector<BlockedWire>> read_blocked_list(const ApiResponse& response) {
    return read_api_answer<std::vector<BlockedWire>>(response);
}

Result<std::vector<SessionInfo>> read_session_list(const ApiResponse& response) {
    return read_api_answer<std::vector<SessionInfo>>(response);
}

// Hands back the JSON layer's ReadError unchanged, where the functions above return an app error.
std::expected<LinkedMinecraft, ReadError> read_linked_minecraft(const Json& value, const JsonReadContext& ctx) {
    return read_json_as<LinkedMinecraft>(value, ctx);
}

}  // namespace vorn
