#include "launch/game_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/paths.h"
#include "launch/process_facts.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// What the kernel adds to the program's link once the file is gone (a move deleted the runtime the
// game runs from): still the program it was.
constexpr std::string_view kDeletedMark = " (deleted)";
// A Java is the game's wherever it lies: a start script may run one other than the runtime's.
constexpr std::string_view kJavaNames[] = {"java", "javaw"};
// More than a process's stat line takes, its name at its longest included.
constexpr std::size_t kStatBytes = 1024;

struct Candidate {
    ProcessStat stat;
    int verdict = 0;  // 0: not judged yet, 1: the game's, -1: not the game's
};

std::optional<std::int64_t> number_of(std::string_view name) {
    std::int64_t pid = 0;
    const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The stat at `path` (/proc/<pid>/stat) of a process of the user's, running, that started no sooner
// than `since`. One open and one small read.
std::optional<ProcessStat> users_stat_at(const char* path, std::uint64_t since) {
    const FileDescriptor stat_file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat owner {};
    if (stat_file.get() < 0 || ::fstat(stat_file.get(), &owner) != 0 || owner.st_uid != ::geteuid()) return std::nullopt;
    char text[kStatBytes];
    const ssize_t got = ::read(stat_file.get(), text, sizeof text);
    if (got <= 0) return std::nullopt;
    const auto stat = parse_process_stat(std::string_view(text, static_cast<std::size_t>(got)));
    if (!stat || stat->start_ticks < since || stat->ended()) return std::nullopt;
    return stat;
}

// The stat of process `pid` when it is the user's, running, and started no sooner than `since`.
std::optional<ProcessStat> users_process_since(std::int64_t pid, std::uint64_t since) {
    char path[sizeof "/proc//stat" + 24];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    return users_stat_at(path, since);
}

// The numbers of the processes running now.
std::vector<std::int64_t> process_numbers() {
    std::vector<std::int64_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        if (const auto pid = number_of(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(proc);
    return pids;
}

// The user's running processes that started no sooner than the game's top: nothing older can be
// of the game.
std::map<std::int64_t, Candidate> users_processes_since(std::uint64_t since) {
    std::map<std::int64_t, Candidate> found;
    for (const std::int64_t pid : process_numbers()) {
        if (const auto stat = users_process_since(pid, since)) found.emplace(pid, Candidate{.stat = *stat});
    }
    return found;
}

std::vector<fs::path> program_roots(const std::vector<fs::path>& trees) {
    std::vector<fs::path> roots;
    for (const fs::path& tree : trees) {
        roots.push_back(normalize_path_lexically(tree));
        std::error_code ec;
        // The kernel names the program by its real path; the trees may be reached through a link.
        if (fs::path real = fs::canonical(tree, ec); !ec && real != roots.back()) roots.push_back(std::move(real));
    }
    return roots;
}

bool is_games_program(std::string program, const std::vector<fs::path>& roots) {
    if (program.ends_with(kDeletedMark)) program.resize(program.size() - kDeletedMark.size());
    const fs::path path(program);
    if (std::ranges::find(kJavaNames, path.filename().native()) != std::end(kJavaNames)) return true;
    return std::ranges::any_of(roots, [&](const fs::path& root) { return path_is_within(path, root); });
}

// Whether an interpreter runs a script of the game's (a start script's shell, a Java runtime that
// is a script): the system hands it the script's path as its first argument, which names a file
// there.
bool runs_script_of_game(std::int64_t pid, const std::vector<fs::path>& roots) {
    const FileDescriptor process = open_process(pid);
    const auto command = process.get() < 0 ? std::nullopt : read_process_file(process.get(), "cmdline");
    if (!command) return false;
    const std::size_t first_end = command->find('\0');
    if (first_end == std::string::npos) return false;
    const std::string script = command->substr(first_end + 1, command->find('\0', first_end + 1) - first_end - 1);
    if (script.empty()) return false;
    fs::path path(script);
    if (path.is_relative()) {
        std::error_code ec;
        const fs::path folder = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec);
        if (ec) return false;
        path = normalize_path_lexically(folder / path);
    }
    std::error_code ec;
    return fs::is_regular_file(path, ec) &&
           std::ranges::any_of(roots, [&](const fs::path& root) { return path_is_within(path, root); });
}

bool vouches_for_session(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known,
                         const std::map<std::int64_t, Candidate>& running) {
    if (top_holds_number) return true;
    return std::ranges::any_of(known, [&](const GameMember& member) {
        const auto found = running.find(member.pid);
        return found != running.end() && !found->second.stat.ended() &&
               found->second.stat.start_ticks == member.start_ticks && found->second.stat.session == tree.top.pid;
    });
}

bool real_user_is_me(std::int64_t pid) {
    const FileDescriptor process = open_process(pid);
    return process.get() >= 0 && process_real_uid(process.get()) == ::getuid();
}

// Which of `running` (the user's processes started after the top) are the game's.
GameProcesses judge_game_processes(const GameTree& tree, std::map<std::int64_t, Candidate>& running,
                                   bool top_holds_number, const std::vector<GameMember>& known) {
    GameProcesses result;
    const bool session_is_games = vouches_for_session(tree, top_holds_number, known, running);
    const std::vector<fs::path> roots = program_roots(tree.trees);

    const auto is_top = [&](std::int64_t pid) {
        const auto found = running.find(pid);
        return pid == tree.top.pid && found != running.end() && found->second.stat.start_ticks == tree.top.start_ticks;
    };
    // Whether a process is the game's follows from its parent: a child of the game is the game's
    // unless it runs a program of the desktop's; an orphan (its parent gone, it was handed to
    // whoever adopts orphans) is the game's by its session or by having been seen as the game's; a
    // child of anything else is not.
    std::function<bool(std::int64_t)> judge = [&](std::int64_t pid) -> bool {
        if (is_top(pid)) return true;
        const auto found = running.find(pid);
        if (found == running.end()) return false;
        Candidate& candidate = found->second;
        if (candidate.verdict != 0) return candidate.verdict > 0;
        candidate.verdict = -1;
        const ProcessStat& stat = candidate.stat;
        bool belongs = false;
        if (running.contains(stat.parent)) {
            belongs = judge(stat.parent);
        } else {
            belongs = (session_is_games && stat.session == tree.top.pid) ||
                      std::ranges::find(known, GameMember{pid, stat.start_ticks}) != known.end();
            if (!belongs && stat.session == tree.top.pid) {
                result.left_alone.push_back(
                    fmt::format("[launch] process {} runs in the session of the game started as {}, which has ended, "
                                "but nothing tells it is that game's: it is left alone",
                                pid, tree.top.pid));
            }
        }
        if (!belongs) return false;
        std::error_code ec;
        const fs::path program = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        if (ec) {
            // Gone meanwhile, or a program the system hides: nothing to say of one that ended.
            if (ec != std::errc::no_such_file_or_directory) {
                result.left_alone.push_back(fmt::format(
                    "[launch] process {} may be the game's, but its program cannot be read ({}): it is left alone", pid,
                    ec.message()));
            }
            return false;
        }
        if (!(is_games_program(program.native(), roots) || runs_script_of_game(pid, roots)) || !real_user_is_me(pid)) {
            return false;
        }
        candidate.verdict = 1;
        return true;
    };
    for (const auto& [pid, candidate] : running) {
        if (!is_top(pid) && judge(pid)) result.members.push_back(GameMember{pid, candidate.stat.start_ticks});
    }
    return result;
}

std::optional<GameLooks::Census> read_census() {
    // The fifth field of the load average is the last number handed out; /proc/stat counts every
    // process and thread ever started, in every namespace, so it never counts fewer than were numbered.
    const auto load = read_file_bytes("/proc/loadavg");
    const auto stat = read_file_bytes("/proc/stat");
    if (!load || !stat) return std::nullopt;
    std::istringstream fields(*load);
    std::string field;
    GameLooks::Census census;
    for (int n = 0; n < 5 && fields >> field; ++n) {
    }
    const auto forks_at = stat->find("\nprocesses ");
    if (field.empty() || forks_at == std::string::npos) return std::nullopt;
    try {
        census.last_pid = std::stoll(field);
        census.forks = std::stoull(stat->substr(forks_at + 11));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return census;
}

// The highest number a process may get.
std::int64_t pid_max() {
    static const std::int64_t highest = []() -> std::int64_t {
        const auto text = read_file_bytes("/proc/sys/kernel/pid_max");
        try {
            return text ? std::stoll(*text) : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }();
    return highest;
}

// Whether the numbers handed out since `then` are those after its last one up to `now`'s, in the
// order the system hands them out, wrapping at the highest: not when it may have gone round since.
bool numbers_follow(const GameLooks::Census& then, const GameLooks::Census& now) {
    return now.forks >= then.forks && pid_max() > 0 && now.forks - then.forks < static_cast<std::uint64_t>(pid_max() / 2);
}

bool handed_out_between(std::int64_t pid, std::int64_t after, std::int64_t up_to) {
    return after <= up_to ? pid > after && pid <= up_to : pid > after || pid <= up_to;
}


}  // namespace

GameProcesses find_game_processes(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known) {
    std::map<std::int64_t, Candidate> running = users_processes_since(tree.top.start_ticks);
    return judge_game_processes(tree, running, top_holds_number, known);
}

GameProcesses GameLooks::find(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known) {
    const std::optional<Census> before = read_census();
    std::optional<std::map<std::int64_t, Candidate>> running;
    if (before && census_ && numbers_follow(*census_, *before)) {
        const std::vector<std::int64_t> numbers = process_numbers();
        // Read after the listing, so that whatever it lists was numbered by then.
        const std::optional<Census> after = read_census();
        if (after && numbers_follow(*census_, *after)) {
            running.emplace();
            for (const std::int64_t pid : numbers) {
                const bool again = std::ranges::binary_search(since_top_, pid) ||
                                   handed_out_between(pid, census_->last_pid, after->last_pid);
                if (!again) continue;
                if (const auto stat = users_process_since(pid, tree.top.start_ticks)) {
                    running->emplace(pid, Candidate{.stat = *stat});
                }
            }
        }
    }
    if (!running) running = users_processes_since(tree.top.start_ticks);
    census_ = before;
    since_top_.clear();
    for (const auto& [pid, candidate] : *running) since_top_.push_back(pid);
    return judge_game_processes(tree, *running, top_holds_number, known);
}

std::optional<GameMember> game_process_now(const GameTree& tree, std::int64_t pid, const std::vector<GameMember>& known) {
    if (pid == tree.top.pid) return tree.top;
    const FileDescriptor process = open_process(pid);
    if (process.get() < 0) return std::nullopt;
    const auto stat = process_stat(process.get());
    if (!stat || stat->start_ticks < tree.top.start_ticks || process_real_uid(process.get()) != ::getuid()) {
        return std::nullopt;
    }
    const GameMember member{pid, stat->start_ticks};
    if (stat->session != tree.top.pid && std::ranges::find(known, member) == known.end()) return std::nullopt;
    return member;
}

bool signal_game_process(const GameMember& member, int signal) {
    const FileDescriptor pidfd(open_pidfd(member.pid));
    if (pidfd.get() < 0) return false;
    // Opened first, judged after: a descriptor taken as the number passed to a new process names
    // that process, whose start differs.
    const FileDescriptor process = open_process(member.pid);
    const auto stat = process.get() < 0 ? std::nullopt : process_stat(process.get());
    if (!stat || stat->ended() || stat->start_ticks != member.start_ticks) return false;
    return signal_through(pidfd.get(), signal);
}

bool GameSeen::add(const std::vector<GameMember>& found) {
    bool any = false;
    for (const GameMember& member : found) {
        if (member == tree.top || std::ranges::find(members, member) != members.end()) continue;
        members.push_back(member);
        any = true;
    }
    return any;
}

std::set<std::int64_t> GameSeen::pids() const {
    std::set<std::int64_t> pids{tree.top.pid};
    for (const GameMember& member : members) pids.insert(member.pid);
    return pids;
}

}  // namespace vorn
