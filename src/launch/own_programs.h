#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "fsutil/tree_trust.h"
#include "installer/installed_index.h"
#include "launch/set_aside_notice.h"

namespace vorn {

// What a launch runs that the launcher installed: the game build's program, the Java runtime the
// game is handed for its singleplayer worlds, or the server jar that runtime runs.
enum class LaunchedProgram {
    GameBuild,    // in the data folder's builds
    JavaRuntime,  // in the data folder's shared runtimes
    ServerJar,    // in the data folder's shared servers
};

// Refuses to run `program` unless it is the launcher's own: inside the folder the install puts
// that kind of program in, under `data_dir`, as the kernel resolves both (no link or ".." leads
// out), and neither the program nor any folder from `data_dir` down to it can be changed by anyone
// but the user. The folders above `data_dir` are left to the data folder's own check. The refusal,
// of kind game, says what is wrong and how a repair of the install mends it.
Result<void> check_own_program(const std::filesystem::path& data_dir, LaunchedProgram kind,
                               const std::filesystem::path& program);

// Everything a launch hands the game from the install, judged whole: the build's `executable` with
// the build's whole folder, the Java runtime the build records with the whole folder of that
// runtime in the runtimes, the server jar it records with its whole folder in the servers, the
// build's resources folder, which must lie in the versions folder, and `installed.json`, which
// names them all. A recorded runtime or jar is judged whether or not its file is there as this
// looks: what a launch hands over is decided apart from this check. Each must be
// `check_own_program`'s, and no entry of those folders may be owned or writable by another
// account (`find_untrusted_entry`) or be a link that leads out of them. The data folder is
// resolved once, and every judgment made from it. Refusals are of kind game:
// entries of another account are to be moved aside, others' write access to be taken away, and
// Verify files then repairs the install and makes what it verifies the user's alone. The trees the
// program, the runtime and the jar are run from are added to `walked` when given, each as judged,
// for the comparison with the install's record to take rather than walk them again.
Result<void> check_launched_programs(const std::filesystem::path& data_dir, const std::filesystem::path& executable,
                                     const InstalledBuild& build, std::vector<WalkedTree>* walked = nullptr);

// A stored file that decides what a launch runs, what the user finds once the launcher has set it
// aside ("the profile is gone from the list"), and what it was to the user, for the page's notice.
struct StoredLaunchFile {
    std::filesystem::path file;
    std::string anew;
    StoredFileRole role = StoredFileRole::Profile;
};

// The launcher's own stored files that a launch takes what it runs from: its settings and its
// list of accounts, in the application folder `app_dir`.
std::vector<StoredLaunchFile> launcher_stored_files(const std::filesystem::path& app_dir);

// The stored files that decide what a launch runs (a profile's file, settings, accounts) and the
// folders that hold them: none may be another account's, be writable by one, or be a link. A file
// that does not exist is not judged. No hash vouches for what they hold, and what others could
// write stays whatever access is taken away later: such a file, or another account's link, is
// renamed aside in its folder ("<name>.set-aside", never over an earlier one; with every such name
// taken, into a fresh folder of its own beside it), so that it starts anew; the refusal, of kind
// game, says so, and the set-aside is kept as a notice in the application folder `app_dir` until
// the user closes it (`keep_set_aside`). A folder
// others may write is refused with the advice to take their access away: all they could do there
// is replace its files.
Result<void> check_stored_launch_files(const std::vector<StoredLaunchFile>& files,
                                       const std::vector<std::filesystem::path>& folders,
                                       const std::filesystem::path& app_dir);

}  // namespace vorn
