#pragma once

#include <cstdint>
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

// The most the selected entries may unpack to, by their declared sizes. A real client jar's
// resources take a few hundred MiB at most; an archive that claims more is refused rather than
// allowed to fill the disk.
inline constexpr std::uint64_t kMaxResourcesBytes = std::uint64_t{1} << 30;

// Unpacks the selected entries of `client_jar` into "resources.partial" beside `resources_dir`,
// streaming each to disk, swaps that folder in and writes `marker` into it. Refuses an archive
// whose selected entries declare more than `max_bytes` together, or an entry whose data runs past
// its declared size; "resources.partial" is removed again when the archive fails. Blocking.
Result<void> extract_vanilla_resources(const std::filesystem::path& resources_dir,
                                       const std::filesystem::path& client_jar, const std::string& marker,
                                       std::uint64_t max_bytes = kMaxResourcesBytes);

// Leaves a resources folder alone when its marker names this client jar, else extracts anew on
// the blocking pool. A verifying install extracts anew whatever the marker says, since files
// inside a marked folder are never looked at.
boost::asio::awaitable<Result<void>> ensure_vanilla_resources(BlockingPool& blocking, std::filesystem::path client_jar,
                                                              std::string client_sha1,
                                                              std::filesystem::path resources_dir, bool verify);

}  // namespace vorn
