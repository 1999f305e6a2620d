/*
 * Lists, removes and copies extended attributes in the "user." namespace, leaving other namespaces
 * alone. The l-prefixed calls and AT_SYMLINK_NOFOLLOW act on a symbolic link itself, not on its
 * target.
 */
#include "support/user_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

namespace {

std::vector<std::string> user_attribute_names(const std::filesystem::path& file) {
    std::vector<std::string> out;
    // A size of 0 asks only for the length needed; no attributes and a failed call both give an
    // empty list.
    const ssize_t length = ::llistxattr(file.c_str(), nullptr, 0);
    if (length <= 0) return out;
    std::vector<char> names(static_cast<std::size_t>(length));
    const ssize_t got = ::llistxattr(file.c_str(), names.data(), names.size());
    if (got <= 0) return out;
    // The names arrive packed, each ended by a NUL: from "user.a\0user.bc\0" the first pass takes
    // 6 characters and removes 7, leaving "user.bc\0".
    for (std::string_view rest(names.data(), static_cast<std::size_t>(got)); !rest.empty();) {
        std::string name(rest.substr(0, rest.find('\0')));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        if (name.starts_with("user.")) out.push_back(std::move(name));
    }
    return out;
}

}  // namespace

void strip_user_attributes(const std::filesystem::path& file) {
    for (const std::string& name : user_attribute_names(file)) ::lremovexattr(file.c_str(), name.c_str());
}

void copy_attributes_and_times(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const std::string& name : user_attribute_names(from)) {
        char value[256];
        const ssize_t n = ::lgetxattr(from.c_str(), name.c_str(), value, sizeof value);
        if (n >= 0) ::lsetxattr(to.c_str(), name.c_str(), value, static_cast<std::size_t>(n), 0);
    }
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return;
    // utimensat expects the access time first, then the modification time.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace vorn::testing
