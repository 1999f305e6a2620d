#include "launch/desktop_opener.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "fsutil/own_file.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/set_aside.h"
#include "fsutil/shell_words.h"
#include "fsutil/stored_json.h"
#include "launch/game_tree.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The name programs ask the PATH for when they open something on the desktop.
constexpr std::string_view kOpenerName = "xdg-open";
// A program of the user's alone.
constexpr mode_t kOpenerMode = 0700;
// Where the standard programs lie when nothing says otherwise.
constexpr std::string_view kUsualPath = "/usr/local/bin:/usr/bin:/bin";
// The opener's interpreter, as its first line names it: the system runs the opener as this
// program with the opener's path as its first argument.
constexpr std::string_view kOpenerShell = "/bin/sh";

// The openers this launcher wrote, by the paths a game's PATH leads to.
struct OpenersWritten {
    std::mutex lock;
    std::set<std::string, std::less<>> paths;
};

OpenersWritten& openers_written() {
    static auto* written = new OpenersWritten;
    return *written;
}

void note_opener(const fs::path& opener) {
    OpenersWritten& written = openers_written();
    std::scoped_lock hold(written.lock);
    written.paths.insert(opener.native());
}

// The opener, written by the launcher, already as `script` says.
bool opener_in_place(const fs::path& opener, const std::string& script) {
    const OwnFileRead own = read_own_file(opener);
    struct stat st {};
    return own.bytes == script && ::lstat(opener.c_str(), &st) == 0 &&
           (st.st_mode & 07777) == private_mode(kOpenerMode);
}

}  // namespace

void note_desktop_opener_in_place(const fs::path& app_dir) {
    const fs::path folder = app_dir / kDesktopOpenerFolder;
    const fs::path opener = folder / kOpenerName;
    if (opener_in_place(opener, desktop_opener_script(folder))) note_opener(opener);
}

bool runs_desktop_opener(std::string_view cmdline) {
    const std::size_t shell_end = cmdline.find('\0');
    if (shell_end == std::string_view::npos || cmdline.substr(0, shell_end) != kOpenerShell) return false;
    std::string_view script = cmdline.substr(shell_end + 1);
    script = script.substr(0, script.find('\0'));
    OpenersWritten& written = openers_written();
    std::scoped_lock hold(written.lock);
    return written.paths.contains(script);
}

std::string desktop_opener_script(const fs::path& folder) {
    // The desktop's own opener is found on the PATH without this folder, under any of its names,
    // and so is everything the user starts from what it opens. `setsid -w` is waited for as the
    // opener it runs, and ends as it does.
    return fmt::format(R"(#!{shell}
# The launcher's opener, first on the PATH of the games it starts: what a game opens through it is
# handed to the desktop's own opener as the user's, outside the game. Written by the launcher.
opener_folder={folder}
rest=
set -f
IFS=:
for entry in $PATH; do
    if [ "$entry" != "$opener_folder" ] && ! [ "$entry" -ef "$opener_folder" ]; then
        rest=${{rest:+$rest:}}$entry
    fi
done
unset IFS
set +f
PATH=$rest
export PATH
if ! opener=$(command -v {name}); then
    echo "{name}: not found" >&2
    exit 127
fi
case ${{{variable}-}} in
    '' | {handed}*) exec "$opener" "$@" ;;
esac
{variable}={handed}${variable}
export {variable}
command -v setsid >/dev/null 2>&1 || exec "$opener" "$@"
exec setsid -w "$opener" "$@"
)",
                       fmt::arg("shell", kOpenerShell), fmt::arg("folder", shell_quoted(folder.native())),
                       fmt::arg("name", kOpenerName),
                       fmt::arg("variable", kGameMarkVariable), fmt::arg("handed", kHandedToDesktop));
}

Result<fs::path> place_desktop_opener(const fs::path& app_dir) {
    const fs::path folder = app_dir / kDesktopOpenerFolder;
    // A PATH names folders by their whole paths, parted by colons.
    if (!folder.is_absolute() || folder.native().find(':') != std::string::npos) {
        return fail(AppError::io(fmt::format("{} cannot be named on a PATH", path_display_text(folder))));
    }
    auto app = PrivateFolder::open(app_dir);
    if (!app) return fail(app.error());
    auto made = app->folder(kDesktopOpenerFolder);
    if (!made) return fail(made.error());
    const std::string script = desktop_opener_script(folder);
    const fs::path opener = folder / kOpenerName;
    if (!opener_in_place(opener, script)) {
        if (auto written = write_file_atomic(opener, script, kOpenerMode); !written) return fail(written.error());
    }
    note_opener(opener);
    return folder;
}

std::string path_through_opener(const fs::path& opener_folder, const std::optional<std::string>& path) {
    return fmt::format("{}:{}", opener_folder.native(), path && !path->empty() ? *path : kUsualPath);
}

}  // namespace vorn
