#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// The most bytes of a file that are redacted; a larger one is left as it is.
inline constexpr std::uintmax_t kMaxRedactedFileBytes = 64 * 1024 * 1024;

// `bytes` with every secret and every long piece of one replaced by "<redacted>", as the console
// redacts the game's output.
std::string redact_secrets(std::string_view bytes, const std::vector<std::string>& secrets);

// Rewrites the plain file `file` with `redact_secrets`: the redacted bytes go to a new file beside
// it, 0600 from the start, which takes its name. A descriptor someone holds to the old file keeps
// the old bytes, so the file should be the user's alone to read before. On failure the file is left
// as it was.
Result<void> redact_file_privately(const std::filesystem::path& file, const std::vector<std::string>& secrets);

// The plain files `names` of `folder`, each as `redact_file_privately` does it, their new files
// written together (`FolderWrites`), each keeping the time it was last written. A file that holds
// no secret and is the user's alone already is left as it is, but for what a killed batch left of
// it. The names that could not be redacted, with why.
std::vector<std::pair<std::string, AppError>> redact_files_privately(const std::filesystem::path& folder,
                                                                     const std::vector<std::string>& names,
                                                                     const std::vector<std::string>& secrets);

}  // namespace vorn
