#include "fsutil/tree_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fsutil/paths.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Whether the resolved `path` is `folder` or lies below it, part by part.
bool lies_within(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    (void)path_at;
    return folder_end == folder.end();
}

UntrustedEntry unknown(const fs::path& entry) {
    return UntrustedEntry{.entry = entry, .shared = SharedFolder{entry, SharedBy::Unknown, {}}, .leads_to = {}};
}

// The names in the folder `folder`, opened without following a link, in order; none when it
// cannot be read.
std::optional<std::vector<std::string>> names_in(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool read_whole = errno == 0;
    ::closedir(dir);
    if (!read_whole) return std::nullopt;
    std::ranges::sort(names);
    return names;
}

// Where the tree lies as the kernel takes it, and the folders holding the links on the way there,
// which its caller judges.
struct TreePlace {
    fs::path resolved;
    std::vector<fs::path> link_folders_above;
};

// Whether the link `link` leads, through links inside the tree only, to a place inside it.
std::optional<UntrustedEntry> link_leading_out(const fs::path& link, const TreePlace& tree) {
    const auto resolved = resolve_path(link);
    if (!resolved) return UntrustedEntry{.entry = link, .shared = std::nullopt, .leads_to = fs::path()};
    const bool inside = lies_within(resolved->path, tree.resolved);
    const bool through_inside = std::ranges::all_of(resolved->link_folders, [&tree](const fs::path& holder) {
        return lies_within(holder, tree.resolved) ||
               std::ranges::find(tree.link_folders_above, holder) != tree.link_folders_above.end();
    });
    if (inside && through_inside) return std::nullopt;
    return UntrustedEntry{.entry = link, .shared = std::nullopt, .leads_to = resolved->path};
}

}  // namespace

std::optional<UntrustedEntry> find_untrusted_entry(const fs::path& root, uid_t user, const AccountDatabase& accounts,
                                                   TreeLinks links) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return unknown(root);
    }
    const EntryJudge judge = entry_judge(user, accounts);
    if (auto shared = judge(root, st)) {
        return UntrustedEntry{.entry = root, .shared = std::move(shared), .leads_to = {}};
    }
    if (S_ISLNK(st.st_mode)) {
        if (links == TreeLinks::NotFollowed) return std::nullopt;
        const auto target = resolve_path(root);
        return UntrustedEntry{.entry = root, .shared = std::nullopt, .leads_to = target ? target->path : fs::path()};
    }
    const auto place = resolve_path(root);
    if (!place) return unknown(root);
    const TreePlace tree{.resolved = place->path, .link_folders_above = place->link_folders};

    // Depth first, the next entry last; each folder is judged before what it holds, so that what
    // it holds cannot be swapped by anyone else between its judgement and theirs.
    std::vector<fs::path> waiting;
    if (S_ISDIR(st.st_mode)) waiting.push_back(root);
    while (!waiting.empty()) {
        const fs::path folder = std::move(waiting.back());
        waiting.pop_back();
        const auto names = names_in(folder);
        if (!names) return unknown(folder);
        std::vector<fs::path> subfolders;
        for (const std::string& name : *names) {
            const fs::path entry = folder / name;
            if (::lstat(entry.c_str(), &st) != 0) {
                if (errno == ENOENT) continue;  // gone since the listing
                return unknown(entry);
            }
            if (auto shared = judge(entry, st)) {
                return UntrustedEntry{.entry = entry, .shared = std::move(shared), .leads_to = {}};
            }
            if (S_ISLNK(st.st_mode) && links == TreeLinks::StayInside) {
                if (auto out = link_leading_out(entry, tree)) return out;
            }
            if (S_ISDIR(st.st_mode)) subfolders.push_back(entry);
        }
        waiting.insert(waiting.end(), subfolders.rbegin(), subfolders.rend());
    }
    return std::nullopt;
}

std::optional<UntrustedEntry> find_untrusted_entry(const fs::path& root, TreeLinks links) {
    return find_untrusted_entry(root, ::geteuid(), system_account_database(), links);
}

std::optional<UntrustedEntry> judge_entry_alone(const fs::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(unknown(entry));
    if (auto shared = entry_judge(::geteuid(), system_account_database())(entry, st)) {
        return UntrustedEntry{.entry = entry, .shared = std::move(shared), .leads_to = {}};
    }
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    const auto target = resolve_path(entry);
    return UntrustedEntry{.entry = entry, .shared = std::nullopt, .leads_to = target ? target->path : fs::path()};
}

}  // namespace vorn
