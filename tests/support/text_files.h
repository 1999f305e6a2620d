#pragma once

#include <filesystem>
#include <string>

namespace vorn::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes the text, creating missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace vorn::testing
