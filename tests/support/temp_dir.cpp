#include "support/temp_dir.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/data_paths.h"
#include "datadir/data_dir.h"

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// The window tests' session gives its programs a home and XDG folders of their own, and names the
// user's cache folder to the tests in it through this variable.
constexpr const char* kUserCacheVariable = "VORN_TEST_USER_CACHE";
// The tests' own folder in the user's cache folder.
constexpr const char* kScratchName = "vorn-tests";
// Another test program may remove the emptied "vorn-tests" between its making here and the making
// of the test's own folder in it; then both are made again.
constexpr int kMakeAttempts = 5;

// The user's cache folder as the XDG rules name it; a relative XDG_CACHE_HOME counts as unset.
fs::path user_cache_folder() {
    for (const char* name : {kUserCacheVariable, "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/') return value;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache";
    const passwd* account = ::getpwuid(::geteuid());
    if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') {
        return fs::path(account->pw_dir) / ".cache";
    }
    return {};
}

[[noreturn]] void cannot_make(const fs::path& folder, int error) {
    throw std::runtime_error(fmt::format("the tests' data folders go under {}, which cannot be made: {}",
                                         folder.string(), std::strerror(error)));
}

// A fresh folder in `scratch`, which is made first (only the user may enter it) where it is missing.
fs::path make_in_scratch(const fs::path& scratch) {
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        if (::mkdir(scratch.c_str(), 0700) != 0 && errno != EEXIST) cannot_make(scratch, errno);
        std::string pattern = (scratch / "vorn-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) return pattern;
        if (errno != ENOENT) cannot_make(scratch, errno);
    }
    cannot_make(scratch, ENOENT);
}

// Why the launcher would refuse a data folder in `folder`, by its own rule; none when it takes one.
std::optional<std::string> launcher_refusal(const fs::path& folder) {
    const DataPaths paths = make_data_paths(folder / "app", folder / "app", folder / "user");
    auto checked = validate_data_dir(paths, (folder / "data").string());
    if (checked) return std::nullopt;
    return checked.error().detail;
}

}  // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir TempDir::outside_system_temp() {
    // Read once, before any test could point HOME or the XDG folders elsewhere.
    static const fs::path cache = user_cache_folder();
    if (cache.empty()) {
        throw std::runtime_error("the tests' data folders go in the user's cache folder, and neither XDG_CACHE_HOME, "
                                 "HOME nor the account names one");
    }
    std::vector<fs::path> remove_when_empty;
    std::error_code ec;
    const bool made_cache = fs::create_directories(cache, ec);
    if (ec) cannot_make(cache, ec.value());
    if (made_cache) {
        // As the XDG rules make it: the user's alone.
        fs::permissions(cache, fs::perms::owner_all, ec);
        remove_when_empty.push_back(cache);
    }
    const fs::path scratch = cache / kScratchName;
    const fs::path made = make_in_scratch(scratch);
    remove_when_empty.insert(remove_when_empty.begin(), scratch);
    if (auto refusal = launcher_refusal(made)) {
        const TempDir refused(made, std::move(remove_when_empty));
        throw std::runtime_error(fmt::format(
            "the tests' data folders go under {}, where the launcher takes none: \"{}\"; point XDG_CACHE_HOME at a "
            "folder of the user's own outside /tmp and /var/tmp",
            scratch.string(), *refusal));
    }
    return TempDir(made, std::move(remove_when_empty));
}

TempDir::TempDir(const fs::path& parent) {
    std::string pattern = (parent / "vorn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::TempDir(fs::path path, std::vector<fs::path> remove_when_empty)
    : path_(std::move(path)), remove_when_empty_(std::move(remove_when_empty)) {}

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
    // Another test's folder may still lie there; then it is that test's to remove.
    for (const fs::path& folder : remove_when_empty_) ::rmdir(folder.c_str());
}

}  // namespace vorn::testing
