#include "launch/game_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>

#include <fmt/format.h>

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

// The user's running processes that started no sooner than the game's top: nothing older can be
// of the game. Looked over every few seconds while a game runs, so each costs one small read.
std::map<std::int64_t, Candidate> users_processes_since(std::uint64_t since) {
    std::map<std::int64_t, Candidate> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const uid_t me = ::geteuid();
    char path[sizeof "/proc//stat" + sizeof(dirent::d_name)];
    char text[kStatBytes];
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = number_of(entry->d_name);
        if (!pid) continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const FileDescriptor stat_file(::open(path, O_RDONLY | O_CLOEXEC));
        struct stat owner {};
        if (stat_file.get() < 0 || ::fstat(stat_file.get(), &owner) != 0 || owner.st_uid != me) continue;
        const ssize_t got = ::read(stat_file.get(), text, sizeof text);
        if (got <= 0) continue;
        const auto stat = parse_process_stat(std::string_view(text, static_cast<std::size_t>(got)));
        if (!stat || stat->start_ticks < since || stat->ended()) continue;
        found.emplace(*pid, Candidate{.stat = *stat});
    }
    ::closedir(proc);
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

}  // namespace

GameProcesses find_game_processes(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known) {
    GameProcesses result;
    std::map<std::int64_t, Candidate> running = users_processes_since(tree.top.start_ticks);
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

std::optional<GameMember> game_process_now(const GameTree& tree, std::int64_t pid, bool top_holds_number,
                                           const std::vector<GameMember>& known) {
    if (pid == tree.top.pid) return tree.top;
    const FileDescriptor process = open_process(pid);
    if (process.get() < 0) return std::nullopt;
    const auto stat = process_stat(process.get());
    if (!stat || stat->start_ticks < tree.top.start_ticks || process_real_uid(process.get()) != ::getuid()) {
        return std::nullopt;
    }
    const GameMember member{pid, stat->start_ticks};
    if (std::ranges::find(known, member) != known.end()) return member;
    if (stat->session != tree.top.pid) return std::nullopt;
    if (top_holds_number) return member;
    const auto running = users_processes_since(tree.top.start_ticks);
    return vouches_for_session(tree, false, known, running) ? std::optional(member) : std::nullopt;
}

bool signal_game_process(const GameMember& member, int signal) {
    const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(member.pid), 0)));
    if (pidfd.get() < 0) return false;
    // Opened first, judged after: a descriptor taken as the number passed to a new process names
    // that process, whose start differs.
    const FileDescriptor process = open_process(member.pid);
    const auto stat = process.get() < 0 ? std::nullopt : process_stat(process.get());
    if (!stat || stat->ended() || stat->start_ticks != member.start_ticks) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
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
