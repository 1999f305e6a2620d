#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "runtime/blocking.h"

namespace vorn {

// The marker inside a complete resources folder: the format number and the client jar's SHA-1.
inline constexpr std::string_view kResourcesMarkerFile = ".extracted";

std::string resources_marker(std::string_view client_sha1);

// The path an archive entry unpacks to below the resources folder: "/"-separated, without "."
// parts. None for folder entries, names that could leave the folder and entries that are not part
// of the game's resources (the "assets" and "data" trees, "pack.mcmeta", "version.json").
std::optional<std::string> selected_resource_path(std::string_view entry_name);

// Unpacks the selected entries of `client_jar` into "resources.partial" beside `resources_dir`,
// swaps that folder in and writes `marker` into it. Blocking.
Result<void> extract_vanilla_resources(const std::filesystem::path& resources_dir,
                                       const std::filesystem::path& client_jar, const std::string& marker);

// Leaves a resources folder alone when its marker names this client jar, else extracts anew on
// the blocking pool.
boost::asio::awaitable<Result<void>> ensure_vanilla_resources(BlockingPool& blocking, std::filesystem::path client_jar,
                                                              std::string client_sha1,
                                                              std::filesystem::path resources_dir);

}  // namespace vorn
