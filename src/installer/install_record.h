#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "fsutil/tree_trust.h"
#include "installer/installed_index.h"

namespace vorn {

// The launcher's record of the install files that run, as the install or the last Verify files
// left them: for each tree a launch runs from (a build's folder, a Java runtime's folder, a
// server's folder), every entry's type and mode, owner, link count, device and inode, size, and
// modification and change times. Who may write a file now says nothing of what was written while
// someone else could; any write, chmod or access-list change moves a file's change time, which no
// one but the kernel sets, so a file that still matches its record holds what the install put
// there. Kept apart from installed.json, whose readers need none of it and which it would swell to
// thousands of entries.
inline constexpr std::string_view kInstallRecordFile = "installed-files.json";

// A tree of an install below the data folder, and what the install put in it.
struct InstallTree {
    std::filesystem::path root;
    // The paths in `root` (relative, "/" separated) that the install wrote or proved by their
    // digest; their folders count with them. None: everything the tree holds.
    std::optional<std::vector<std::string>> listed;
};

// The recorded trees that no longer hold what their record says, by their path relative to
// `data_dir`, taken before an install writes anything: an install that does not verify leaves
// their record as it was, so that the launch keeps asking for Verify files. Trees that are gone
// are not among them. Blocking.
std::set<std::string> install_trees_changed(const std::filesystem::path& data_dir);

// Records each of `trees` that lies in `data_dir` anew, once the install has written its last byte
// and bit there: the entries it lists with their folders, and, unless `verified`, the entries the
// old record held that still match it. A tree in `keep` keeps its old record. Records of trees
// that are gone are dropped. Written with the one atomic writer, the user's alone. Blocking.
Result<void> record_install_trees(const std::filesystem::path& data_dir, const std::vector<InstallTree>& trees,
                                  const std::set<std::string>& keep, bool verified);

// What a launch of `build` runs from the install, compared with the record right before it runs:
// the build's folder (its program `executable`), the folder of the Java runtime it records in the
// runtimes, and the folder of its server jar in the servers. An entry that changed, is missing or
// was added refuses the launch (kind game) with Verify files as the way out; the record file
// itself must be the user's alone, as installed.json must. A tree with no record yet (an install
// made before the record was kept) is recorded as it is now: the caller has judged it whole. A tree
// among `walked`, by the same path, is taken as that walk found it rather than walked again.
Result<void> check_install_record(const std::filesystem::path& data_dir, const std::filesystem::path& executable,
                                  const InstalledBuild& build, const std::vector<WalkedTree>& walked = {});

}  // namespace vorn
