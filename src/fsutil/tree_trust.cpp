#include "fsutil/tree_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "fsutil/entry_settled.h"
#include "fsutil/paths.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// How much of a folder's listing one read of the kernel takes.
constexpr std::size_t kListingBufferBytes = 32 * 1024;

// Whether the resolved `path` is `folder` or lies below it, part by part.
bool lies_within(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    (void)path_at;
    return folder_end == folder.end();
}

// `name` inside the tree's folder `inside` ("" for the root).
std::string joined(const std::string& inside, const std::string& name) {
    return inside.empty() ? name : inside + '/' + name;
}

// `name` in the folder at `folder`, as a path.
std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

UntrustedEntry unknown(const fs::path& entry) {
    return UntrustedEntry{.entry = entry, .shared = SharedFolder{entry, SharedBy::Unknown, {}}, .leads_to = {}};
}

// A folder opened without following a link, closed when done with.
class OpenFolder {
public:
    explicit OpenFolder(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The names in the open folder `fd`, in order; none when it cannot be read. Read straight from the
// kernel: a directory stream would stat the folder again, and this runs for every folder of trees
// with thousands.
std::optional<std::vector<std::string>> names_in(int fd) {
    std::vector<std::string> names;
    alignas(dirent64) std::array<char, kListingBufferBytes> buffer;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            at += entry->d_reclen;
        }
    }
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
                                                   TreeLinks links, std::vector<WalkedEntry>* taken) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return unknown(root);
    }
    const EntryJudge judge = entry_judge(user, accounts);
    const SettledEntry settled = entry_settled(user, accounts);
    if (auto shared = judge(root, st)) {
        return UntrustedEntry{.entry = root, .shared = std::move(shared), .leads_to = {}};
    }
    if (S_ISLNK(st.st_mode)) {
        if (links == TreeLinks::NotFollowed) {
            if (taken) taken->push_back(WalkedEntry{.path = {}, .st = st});
            return std::nullopt;
        }
        const auto target = resolve_path(root);
        return UntrustedEntry{.entry = root, .shared = std::nullopt, .leads_to = target ? target->path : fs::path()};
    }
    const auto place = resolve_path(root);
    if (!place) return unknown(root);
    const TreePlace tree{.resolved = place->path, .link_folders_above = place->link_folders};
    if (taken) taken->push_back(WalkedEntry{.path = {}, .st = st});

    // A folder still to be listed: where it is, and its path inside the tree. Plain strings: a
    // path object splits itself into parts at every copy, for thousands of folders.
    struct Waiting {
        std::string folder;
        std::string inside;
    };
    // Depth first, the next entry last; each folder is judged before what it holds, so that what
    // it holds cannot be swapped by anyone else between its judgement and theirs.
    std::vector<Waiting> waiting;
    if (S_ISDIR(st.st_mode)) waiting.push_back(Waiting{.folder = root.native(), .inside = {}});
    while (!waiting.empty()) {
        const Waiting at = std::move(waiting.back());
        waiting.pop_back();
        const OpenFolder folder(at.folder);
        if (folder.fd() < 0) return unknown(at.folder);
        const auto names = names_in(folder.fd());
        if (!names) return unknown(at.folder);
        std::vector<Waiting> subfolders;
        for (const std::string& name : *names) {
            // Taken from the folder just listed, not by its whole path again.
            if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since the listing
                return unknown(in_folder(at.folder, name));
            }
            const bool link_to_follow = S_ISLNK(st.st_mode) && links == TreeLinks::StayInside;
            // Most entries are settled by their stat alone (their mode, and what is remembered of
            // their lists): a path is made only for a folder to list.
            if (link_to_follow || !settled(st)) {
                const fs::path entry = in_folder(at.folder, name);
                if (auto shared = judge(entry, st)) {
                    return UntrustedEntry{.entry = entry, .shared = std::move(shared), .leads_to = {}};
                }
                if (link_to_follow) {
                    if (auto out = link_leading_out(entry, tree)) return out;
                }
            }
            if (S_ISDIR(st.st_mode)) {
                subfolders.push_back(Waiting{.folder = in_folder(at.folder, name), .inside = joined(at.inside, name)});
            }
            if (taken) taken->push_back(WalkedEntry{.path = joined(at.inside, name), .st = st});
        }
        std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(waiting));
    }
    return std::nullopt;
}

std::optional<UntrustedEntry> find_untrusted_entry(const fs::path& root, TreeLinks links,
                                                   std::vector<WalkedEntry>* taken) {
    return find_untrusted_entry(root, ::geteuid(), system_account_database(), links, taken);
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
