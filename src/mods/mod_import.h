#pragma once

// The commands on a profile's mods that need no catalogue: the listing and the import of a package
// file the user chose.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "mods/mod_index.h"

namespace vorn {

struct AppState;

// Copies a package file the user chose into the profile's mods folder as a local mod, replacing
// any installed mod of the same id. The file is checked, copied and hashed in pieces, never held
// whole, on a pool of the import's own; the copy is checked again before it moves into place.
boost::asio::awaitable<Result<InstalledMod>> mod_import(AppState& st, std::string profile_id, std::string path);

struct ImportHooks {
#ifdef VORN_TEST_HOOKS
    // Runs once the part file is made, before the package is copied into it; tests only.
    std::function<void(const std::filesystem::path& part)> before_copy{};
#endif
};

// The import itself. Blocks: call it on the blocking pool.
Result<InstalledMod> import_mod_package(AppState& st, std::string_view profile_id, std::string_view path,
                                        const ImportHooks& hooks = {});

// `list_installed_mods` on a pool of its own: adopting a package reads all of it.
boost::asio::awaitable<Result<std::vector<InstalledMod>>> mods_installed(AppState& st, std::string profile_id);

}  // namespace vorn
