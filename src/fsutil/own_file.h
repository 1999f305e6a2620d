#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

// A small file the launcher keeps for itself (a notice, the games in play), as read back.
struct OwnFileRead {
    // What it holds; none when it is missing or `refused` says why it was not read.
    std::optional<std::string> bytes;
    // Why it was not read: a link, not a plain file, or others could change it. Empty otherwise.
    std::string refused;
};

// Reads `file` only when it is a plain file that is the user's alone: opened with no link followed
// and without blocking (a FIFO put in its place holds nothing up), and judged through that
// descriptor, so that what is read is what was judged. Anything else there may say what another
// account chose, and the caller drops it unread.
OwnFileRead read_own_file(const std::filesystem::path& file);

}  // namespace vorn
