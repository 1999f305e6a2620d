#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// The text under which two paths are compared: the path as UTF-8 (each invalid sequence becomes U+FFFD)
// without trailing "/", except that the root stays "/". Comparison is case-sensitive.
std::string path_compare_key(const std::filesystem::path& path);

// A path as text for the page, the logs and messages: each invalid UTF-8 sequence becomes U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// `root` joined with a relative path read from a downloaded manifest, refusing anything that could
// leave `root`: an empty text, an absolute path, any ":", and any "." or ".." part. Backslashes
// count as separators. Fails with an integrity error naming the forward-slash form of `relative`.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view relative);

// Drops "." parts and resolves ".." against the parts before it, without touching the disk. A ".."
// with nothing before it disappears, so the result never climbs above the root.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// Whether `path` (already canonical) is `folder` or lies under it, `folder` being made canonical
// here. False when `folder` cannot be resolved, for instance because it does not exist.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether the absolute `path` is a folder the system owns or lies inside one, judged on the text
// alone.
bool is_system_folder(const std::filesystem::path& path);

// `path` itself when it exists, else the nearest folder above it that does (the root at worst).
std::filesystem::path nearest_existing_ancestor(std::filesystem::path path);

// A path as the kernel walks it: made absolute, with every link followed where it lies, so that a
// ".." after a link leaves the folder the link leads to rather than the link's own folder. The part
// that does not exist yet is taken as written, "." and ".." applied to it.
// A link followed on the way, and its owner: whoever owns a link may point it elsewhere at any time.
struct FollowedLink {
    std::filesystem::path path;
    uid_t owner = 0;
};

struct ResolvedPath {
    std::filesystem::path path;
    // The folders that hold the links followed, in the order met: whoever may change one of them
    // may point the path elsewhere.
    std::vector<std::filesystem::path> link_folders;
    // The links followed, in the order met.
    std::vector<FollowedLink> links;
};

// None when a link cannot be read or the links lead round in a loop.
std::optional<ResolvedPath> resolve_path(const std::filesystem::path& path);

// Whether `path` is a system folder or lies inside one, as typed or as its links resolve, or sits
// where the user cannot write (judged on its nearest existing ancestor). Relative paths are taken
// against the current folder.
bool is_protected_dir(const std::filesystem::path& path);

// Whether files can be created in `folder`, creating it (and missing ancestors) first as the
// user's alone (`create_private_directories`).
bool write_probe(const std::filesystem::path& folder);

}  // namespace vorn
