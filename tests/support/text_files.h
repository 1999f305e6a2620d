#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes the text, creating missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);

// The names of the entries of `folder`, sorted; empty when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// The permission bits of `path` itself, a link not followed; 07777, which no test expects, when
// there is nothing there.
mode_t mode_of(const std::filesystem::path& path);

// Whether a temporary sibling of `file` ("<name>.tmp", "<name>.tmp-…") is left beside it.
bool temp_sibling_left(const std::filesystem::path& file);

}  // namespace vorn::testing
