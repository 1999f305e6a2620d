#include "launch/desktop_opener.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "launch/process_facts.h"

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
// Where the journal takes the output of the programs the desktop starts, and the socket of the
// user's service manager in the user's runtime folder: both there when a systemd user session runs.
constexpr std::string_view kJournalStreams = "/run/systemd/journal/stdout";
constexpr std::string_view kUserManagerSocket = "systemd/private";
// Runs a program with its output and errors in the journal, under the name it is given.
constexpr std::string_view kJournalCat = "systemd-cat";
// What the kernel adds to a link of /proc once its file is gone: the shell or the opener replaced
// while a process still runs it.
constexpr std::string_view kDeletedMark = " (deleted)";

// The openers this launcher wrote, by the paths a game's PATH leads to and by their real paths.
struct OpenersWritten {
    std::mutex lock;
    std::set<std::string, std::less<>> paths;
};

OpenersWritten& openers_written() {
    static auto* written = new OpenersWritten;
    return *written;
}

void note_opener(const fs::path& opener) {
    // A process holding the opener open shows it by its real path, whatever links the data
    // folder's path goes through.
    std::error_code ec;
    const fs::path real = fs::canonical(opener, ec);
    OpenersWritten& written = openers_written();
    std::scoped_lock hold(written.lock);
    written.paths.insert(opener.native());
    if (!ec) written.paths.insert(real.native());
}

bool is_opener_written(std::string_view path) {
    OpenersWritten& written = openers_written();
    std::scoped_lock hold(written.lock);
    return written.paths.contains(path);
}

// The program that runs the opener, its links followed, as the system shows a process's program.
const std::string& opener_shell_program() {
    static const std::string* program = [] {
        std::error_code ec;
        const fs::path real = fs::canonical(fs::path(kOpenerShell), ec);
        return new std::string(ec ? std::string(kOpenerShell) : real.native());
    }();
    return *program;
}

// Where the link `name` in the folder `folder` leads, the file still named when it was replaced
// since; empty when it cannot be read.
std::string link_target(int folder, const char* name) {
    char target[PATH_MAX];
    const ssize_t got = ::readlinkat(folder, name, target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof target) return {};
    std::string_view path(target, static_cast<std::size_t>(got));
    if (path.ends_with(kDeletedMark)) path.remove_suffix(kDeletedMark.size());
    return std::string(path);
}

// Whether the process (its /proc entry) holds an opener the launcher wrote open, as a shell holds
// the script it reads, by whichever path it was called.
bool holds_an_opener_open(int process) {
    const int descriptors = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptors < 0) return false;
    DIR* listing = ::fdopendir(descriptors);
    if (listing == nullptr) {
        ::close(descriptors);
        return false;
    }
    bool holds = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const std::string target = link_target(::dirfd(listing), entry->d_name);
        // Pipes, sockets and the like are named without a leading slash.
        if (target.starts_with('/') && is_opener_written(target)) {
            holds = true;
            break;
        }
    }
    ::closedir(listing);
    return holds;
}

// Whether the command line `cmdline` (its arguments parted by NUL bytes) is the system's start of
// an opener the launcher wrote by its full path: its interpreter, then its path.
bool started_on_opener(std::string_view cmdline) {
    const std::size_t shell_end = cmdline.find('\0');
    if (shell_end == std::string_view::npos || cmdline.substr(0, shell_end) != kOpenerShell) return false;
    std::string_view script = cmdline.substr(shell_end + 1);
    return is_opener_written(script.substr(0, script.find('\0')));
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

bool runs_desktop_opener(int process) {
    // Anything may name itself as the shell running the opener; only the shell runs its text.
    if (link_target(process, "exe") != opener_shell_program()) return false;
    if (holds_an_opener_open(process)) return true;
    // The shell's first instructions come before it opens the script.
    const auto cmdline = read_process_file(process, "cmdline");
    return cmdline && started_on_opener(*cmdline);
}

std::string desktop_opener_script(const fs::path& folder) {
    // The desktop's own opener is found on the PATH without this folder, under any of its names,
    // and so is everything the user starts from what it opens. `setsid -w` is waited for as the
    // opener it runs, and ends as it does. What opens keeps none of the caller's standard streams:
    // a game's are pipes it reads only while it runs, and a program that writes to a pipe nobody
    // reads is ended by the system. Its output goes where the desktop sends that of the programs it
    // starts: the user's journal where a systemd user session keeps one, else nowhere.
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
set -- "$opener" "$@"
if [ -S {journal} ] && [ -n "${{XDG_RUNTIME_DIR-}}" ] && [ -S "$XDG_RUNTIME_DIR/{manager}" ] &&
    command -v {journal_cat} >/dev/null 2>&1; then
    set -- {journal_cat} --identifier={name} "$@"
fi
case ${{{variable}-}} in
    '' | {handed}*) ;;
    *)
        {variable}={handed}${variable}
        export {variable}
        if command -v setsid >/dev/null 2>&1; then
            set -- setsid -w "$@"
        fi
        ;;
esac
exec "$@" </dev/null >/dev/null 2>&1
)",
                       fmt::arg("shell", kOpenerShell), fmt::arg("folder", shell_quoted(folder.native())),
                       fmt::arg("name", kOpenerName), fmt::arg("journal", kJournalStreams),
                       fmt::arg("manager", kUserManagerSocket), fmt::arg("journal_cat", kJournalCat),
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
