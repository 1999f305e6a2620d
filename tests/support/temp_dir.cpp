#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "support/built_paths.h"

namespace vorn::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir TempDir::outside_system_temp() {
    const fs::path scratch = VORN_TEST_SCRATCH;
    fs::create_directories(scratch);
    return TempDir(scratch);
}

TempDir::TempDir(const fs::path& parent) {
    std::string pattern = (parent / "vorn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take write access away from some folders to provoke failures; give it back so that
    // everything can be removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

}  // namespace vorn::testing
