#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fsutil/folder_sharing.h"

namespace vorn {

// The one walk that judges what the launcher uses whole: every file a launch hands the game, the
// whole tree a move carries. `find_shared_folder` and `find_shared_inside` judge the path down to
// a tree; this judges everything in it.

// How the walk takes the links it meets inside the tree.
enum class TreeLinks {
    // A link must lead to a place inside the tree, through links that lie inside it too: where it
    // leads is then judged with the rest of the tree. One that leads anywhere else is reported.
    StayInside,
    // Where a link leads is left to the caller (a move carries links as links); its owner is
    // still judged.
    NotFollowed,
};

// An entry of a tree (the root too) that someone other than the user could change, or a link
// that leads out of the tree.
struct UntrustedEntry {
    std::filesystem::path entry;
    // Who else can change the entry itself (`shared->folder` is `entry`); none for a link that
    // leads out.
    std::optional<SharedFolder> shared;
    // Set for a link that leads out of the tree: where it leads, empty when it cannot be followed.
    std::optional<std::filesystem::path> leads_to;

    bool operator==(const UntrustedEntry&) const = default;
};

// One entry of a tree as the walk took it: its path inside the tree ("" for the root, names joined
// by "/") and what `lstat` found.
struct WalkedEntry {
    std::string path;
    struct stat st;
};

// A tree judged whole with nothing found in it, every entry as the walk took it.
struct WalkedTree {
    std::filesystem::path root;
    std::vector<WalkedEntry> entries;
};

// The first entry, from `root` down, parents before what they hold and names in order, that
// another account owns, or that another account may write (by mode, with the user's private
// group harmless as `find_shared_folder` judges it, or by an access control entry), or a folder
// whose default list hands write over what is made in it to another account; with
// `TreeLinks::StayInside` also the first link that leads out. Entries are taken as `lstat` finds
// them, never through a link; a root that is itself a link is a link that leads out. Nothing for
// a root that does not exist. The folders above `root`, and the links on the way to it, are the
// caller's to judge (`find_shared_inside`). A folder that cannot be read is one whose writers
// cannot be told (`SharedBy::Unknown`). Every entry judged is added to `taken` when given, so that
// a caller comparing the tree with a record of it need not walk it again; complete only when
// nothing is found.
std::optional<UntrustedEntry> find_untrusted_entry(const std::filesystem::path& root, uid_t user,
                                                   const AccountDatabase& accounts,
                                                   TreeLinks links = TreeLinks::StayInside,
                                                   std::vector<WalkedEntry>* taken = nullptr);

// The same for the effective user and the system's database.
std::optional<UntrustedEntry> find_untrusted_entry(const std::filesystem::path& root,
                                                   TreeLinks links = TreeLinks::StayInside,
                                                   std::vector<WalkedEntry>* taken = nullptr);

// `entry` alone, as the walk judges each entry, not what a folder holds: a link is one that leads
// out. For the effective user and the system's database.
std::optional<UntrustedEntry> judge_entry_alone(const std::filesystem::path& entry);

}  // namespace vorn
