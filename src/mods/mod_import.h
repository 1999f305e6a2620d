#pragma once

#include <string_view>

#include "app/app_error.h"
#include "mods/mod_index.h"

namespace vorn {

struct AppState;

// Copies a package file the user chose into the profile's mods folder as a local mod, replacing
// any installed mod of the same id.
Result<InstalledMod> mod_import(AppState& st, std::string_view profile_id, std::string_view path);

}  // namespace vorn
