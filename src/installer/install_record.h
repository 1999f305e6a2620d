#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "fsutil/set_aside.h"
#include "fsutil/tree_trust.h"
#include "installer/installed_index.h"
#include "installer/trees_in_play.h"

namespace vorn {

// The launcher's record of the install files that run, as the install or the last Verify files
// left them: for each tree a launch runs from (a build's folder, a Java runtime's folder, a
// server's folder), every entry's type and mode, owner, link count, device and inode, size, and
// modification and change times. Who may write a file now says nothing of what was written while
// someone else could; any write, chmod or access-list change moves a file's change time, which no
// one but the kernel sets, so a file that still matches its record holds what the install put
// there. The record lasts across restarts and replugs: an entry is compared by what its file
// system keeps of it (`compare_entry`), its device number only telling whether it lies on the file
// system of its tree's root. Kept apart from installed.json, whose readers need none of it and which it would swell to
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

// The recorded trees `keys` of `old_dir`, copied by a data-folder move to the same paths below
// `new_dir`, recorded there as the old record holds them: every entry keeps its mark (the game's
// own files stay the game's), and takes from its copy only what a copy changes (device, inode,
// mode, links and times). An entry the move did not carry (a link, which the install never makes
// there) leaves the record. Blocking.
Result<void> carry_install_record(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                                  const std::vector<std::string>& keys);

// A tree a launch runs from and the program it runs from there.
struct LaunchedTree {
    std::filesystem::path root;
    std::filesystem::path program;
};

// What a launch of `build` runs from the install: the build's folder (its program `executable`),
// the folder of the Java runtime it records in the runtimes, and the folder of its server jar in
// the servers.
std::vector<LaunchedTree> launched_trees(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& executable, const InstalledBuild& build);

// The launched trees compared with the record right before the game runs. An install entry that
// changed or is missing refuses the launch (kind game) with Verify files as the way out; an added
// entry, or one the game wrote that changed while no game ran, is to be moved out of the tree.
// While a game of the user's runs from a tree (`TreesInPlay`), what is the user's alone there and
// no link, added or one of the game's own, is left for that game's end. The record file itself
// must be the user's alone, as installed.json must. A tree with no record (installed before the
// record was kept, its record lost, or dropped when a launch found others could change it) is
// refused too: who may write it now says nothing of what was written before, so only its hashes
// vouch for it, which an install that reaches the service or Verify files check. A tree among
// `walked`, by the same path, is taken as that walk found it rather than walked again.
Result<void> check_install_record(const std::filesystem::path& data_dir, const std::filesystem::path& executable,
                                  const InstalledBuild& build, const std::vector<WalkedTree>& walked = {});

// The launched trees' folders compared with the file systems and drives the record names for them,
// before anything in them is judged: a drive mounted at one of them, or at a folder on the way to
// it, that is not the install's, a folder now on another drive, and a file system mounted inside
// one refuse the launch (kind game) with what to unmount or mount, and cost the record nothing, so
// that the build plays as before once the drive is as it was. `check_install_record` takes the
// trees' file systems as judged here.
Result<void> check_install_file_systems(const std::filesystem::path& data_dir, const std::filesystem::path& executable,
                                        const InstalledBuild& build);

// Drops the record of the tree of `build` that `program` is run from (the build's folder, or the
// folder of the Java runtime or server jar it records), which a launch refused because others could
// change something in it: what they wrote, or a file they still hold open for writing, would match
// the record once their access is gone. No launch then runs from it until its files are proven by
// their hashes and written anew. A failure to write is told on standard error; the refusal stands.
void drop_install_record_of(const std::filesystem::path& data_dir, const InstalledBuild& build,
                            const std::filesystem::path& program);

// What the record vouches for before an install writes anything: the trees it holds, and those of
// them that no longer match it (`install_trees_changed`).
struct RecordedTrees {
    std::filesystem::path data_dir;
    std::set<std::string> recorded;
    std::set<std::string> changed;
};

// The record's trees; `changed` as given. Blocking.
RecordedTrees recorded_install_trees(const std::filesystem::path& data_dir, std::set<std::string> changed);

// Whether an install must prove the tree at `root` by its hashes and write each of its files anew
// rather than keep one in place: it has no record, or (for Verify files, `verify`) one it no longer
// matches. A file kept in place keeps every descriptor someone opened on it while they could write.
bool owes_fresh_files(const RecordedTrees& trees, const std::filesystem::path& root, bool verify);

// The trees the record in `data_dir` holds, by their path relative to it, in path order; none when
// the record does not read. Blocking.
std::optional<std::vector<std::string>> recorded_tree_keys(const std::filesystem::path& data_dir);

// Whether the recorded tree `key` (relative to `data_dir`) holds just what its record says, compared
// entry by entry as a launch compares it; a tree without a record, or one that is gone, does not.
// Blocking.
bool recorded_tree_matches(const std::filesystem::path& data_dir, std::string_view key);

// Whether someone other than the user could change anything in `root` or on the way to it now.
bool tree_open_to_others(const std::filesystem::path& root);

// The plain files at the top of the recorded tree `root` that its record does not hold and that
// are the user's alone. Blocking.
std::vector<std::filesystem::path> unrecorded_top_files(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& root);

// A game's end: what the game added to the recorded trees of `roots` while it ran, the user's
// alone and no link, and what it changed of its own, are recorded as the game's; its own entries
// it removed leave the record. A tree open to others at that moment is left as it is, for the
// next launch to judge. Blocking.
Result<void> take_game_entries(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots);

// Verify files, once the trees are recorded anew: every entry of the recorded trees of `roots`
// that the record does not hold is moved, with all it holds, into the folder `into()` gives (held
// open from then on), as <tree below the data folder>/<its path>, each level made there the
// user's alone and what is moved made private; nothing is removed. `into` is asked only when there
// is something to move; `between_entries`, when given, runs before each entry after the first
// (tests act there). Gives how many entries were moved. Blocking.
Result<std::size_t> set_aside_unrecorded(const std::filesystem::path& data_dir,
                                         const std::vector<std::filesystem::path>& roots,
                                         const std::function<Result<PrivateFolder>()>& into,
                                         const std::function<void()>& between_entries = {});

}  // namespace vorn
