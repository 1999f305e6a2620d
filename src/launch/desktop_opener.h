#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.h"

namespace vorn {

// A game opens a link, a folder or a file through the desktop's opener, `xdg-open`, which starts
// the browser, file manager or viewer as its child: what opens then carries the game's mark, and
// so does everything the user starts from it. The launcher puts an opener of its own first on the
// game's PATH. It hands what it is given to the desktop's real opener with the game's mark
// replaced by the hand-off (`handed_to_desktop`), in a session of its own, and is waited for as
// the real one: from then on that program and all that starts from it are the user's, whether or
// not a launcher runs, with none of the game's standard streams. The opener lives in this folder
// of the application folder.
inline constexpr std::string_view kDesktopOpenerFolder = "desktop-opener";

// The opener's text, for the folder `folder` it lies in.
std::string desktop_opener_script(const std::filesystem::path& folder);

// The launcher knows the opener it wrote: a process running it is handing over from its first
// instruction, before its environment says so (`runs_desktop_opener`). Notes the opener of
// `app_dir` when it lies there as the launcher writes it, for games an earlier run left.
void note_desktop_opener_in_place(const std::filesystem::path& app_dir);

// Whether the process `process` (its open /proc entry) runs an opener the launcher wrote: it runs
// the shell the opener's first line names, and holds the opener open as a shell reading a script
// does, whichever path it was called by, or the system started it on the opener's full path and it
// has not opened it yet. A program that only names itself so on its command line does not.
bool runs_desktop_opener(int process);

// Makes sure the opener lies in its folder of `app_dir`, both the user's alone (0700), written
// anew (atomically) only when it differs; the folder, or why it could not be. Blocking.
Result<std::filesystem::path> place_desktop_opener(const std::filesystem::path& app_dir);

// The game's PATH: `opener_folder` first, then `path` as it was, or the system's usual folders
// when it is unset or empty.
std::string path_through_opener(const std::filesystem::path& opener_folder, const std::optional<std::string>& path);

}  // namespace vorn
