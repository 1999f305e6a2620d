#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "mods/mod_metadata.h"

namespace vorn {

inline constexpr std::string_view kModManifestEntry = "vorn.mod.json";
inline constexpr std::string_view kModChecksumEntry = "META-INF/vorn.sha256";

// The checksum list: entry path (with "/" separators) to expected lower-case digest. None when a
// line has no two consecutive spaces.
std::optional<std::map<std::string, std::string>> parse_checksum_list(std::string_view text);

// The one check every mod package passes before the launcher accepts it: a ZIP with a valid
// manifest at its root and, when it carries a checksum list, every other entry listed with its
// SHA-256. Gives the manifest exactly as parsed.
Result<ModMetadata> verify_mod_package(std::string_view package);

// The same check of a package in an open file, read from its start in pieces through a descriptor
// of its own, so that a package of hundreds of megabytes is never held; `fd` stays open. With a
// length, the package is the file's first `length` bytes and nothing past them is read, so that
// a file growing after its size was checked is judged as it was.
Result<ModMetadata> verify_mod_package_file(int fd, std::optional<std::uint64_t> length = std::nullopt);

}  // namespace vorn
