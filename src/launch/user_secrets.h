#pragma once

#include <string>
#include <vector>

namespace vorn {

struct AppState;

// Every secret the launcher knows for the user: what this run has held (`ApiClient::known_secrets`)
// and what the credential store keeps for each Minecraft account now, which an earlier run may
// have handed a game. Reads the credential store; an entry that cannot be read is skipped.
std::vector<std::string> secrets_known_for_user(AppState& st);

}  // namespace vorn
