/*
 * Small file helpers for the tests: whole files are read and written in binary mode, so bytes pass
 * unchanged, and the folder and mode checks answer a failed look-up with a fallback value.
 */
#include "support/text_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorn::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a missing folder from throwing; an error midway ends the loop
    // with the names gathered so far.
    for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

bool temp_sibling_left(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp";
    return std::ranges::any_of(names_in(file.parent_path()),
                               [&](const std::string& name) { return name.starts_with(prefix); });
}

}  // namespace vorn::testing
