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
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/secure_random.h"
#include "launch/desktop_opener.h"
#include "launch/process_facts.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// What the kernel adds to the program's link once the file is gone (a move deleted the runtime the
// game runs from): still the program it was.
constexpr std::string_view kDeletedMark = " (deleted)";
// More than a process's stat line takes, its name at its longest included.
constexpr std::size_t kStatBytes = 1024;
// The bytes of a game's mark, written as twice as many hexadecimal digits.
constexpr std::size_t kGameMarkBytes = 16;
// A process that started this many clock ticks before now or later may be a fork that has not run
// the program it was made for yet.
constexpr std::uint64_t kJustStartedTicks = 1;

struct Candidate {
    explicit Candidate(const ProcessStat& read) : stat(read) {}

    ProcessStat stat;
    // Whether it is of the game's descent: not judged yet while empty.
    std::optional<bool> descends;
    // Whether this look caught it in the middle of its exec.
    bool in_exec = false;
};

using Facts = GameLooks::Facts;
using Origin = GameLooks::Origin;

std::optional<std::int64_t> number_of(std::string_view name) {
    std::int64_t pid = 0;
    const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Whose a process's /proc files are: the user's, or another's (root's, for a program that raised
// its rights).
enum class FilesOf : std::uint8_t { User, Other };

// The stat of process `pid` when it runs, started no sooner than `since` and its /proc files are
// `whose`. One open and one small read.
std::optional<ProcessStat> process_since(std::int64_t pid, std::uint64_t since, FilesOf whose) {
    char path[sizeof "/proc//stat" + 24];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const FileDescriptor stat_file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat owner {};
    if (stat_file.get() < 0 || ::fstat(stat_file.get(), &owner) != 0 ||
        (owner.st_uid == ::geteuid()) != (whose == FilesOf::User)) {
        return std::nullopt;
    }
    char text[kStatBytes];
    const ssize_t got = ::read(stat_file.get(), text, sizeof text);
    if (got <= 0) return std::nullopt;
    const auto stat = parse_process_stat(std::string_view(text, static_cast<std::size_t>(got)));
    if (!stat || stat->start_ticks < since || stat->ended()) return std::nullopt;
    return stat;
}

// The stat of process `pid` when it is the user's, running, and started no sooner than `since`.
std::optional<ProcessStat> users_process_since(std::int64_t pid, std::uint64_t since) {
    return process_since(pid, since, FilesOf::User);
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
        if (const auto stat = users_process_since(pid, since)) found.emplace(pid, Candidate(*stat));
    }
    return found;
}

// The stat of process `pid`, started no sooner than `since`, when the user started it and it raised
// its rights (a setuid or setgid program): its /proc files are root's, so nothing of it can be read
// but its stat and status, which tell its session and real user. A process of the user's in its
// exit has root's files too, for a moment, but no memory left.
std::optional<ProcessStat> raised_process_since(std::int64_t pid, std::uint64_t since) {
    const auto stat = process_since(pid, since, FilesOf::Other);
    if (!stat) return std::nullopt;
    const FileDescriptor process = open_process(pid);
    const auto status = process.get() < 0 ? std::nullopt : process_status(process.get());
    if (!status || status->real_uid != ::getuid() || !status->has_memory) return std::nullopt;
    return stat;
}

// The program the process runs; empty when it is gone, none when the system will not tell.
std::optional<std::string> program_of(std::int64_t pid) {
    std::error_code ec;
    std::string program = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).native();
    if (ec) return ec == std::errc::no_such_file_or_directory ? std::optional<std::string>(std::string()) : std::nullopt;
    if (program.ends_with(kDeletedMark)) program.resize(program.size() - kDeletedMark.size());
    return program;
}

// The marks of the games in play: written by whoever keeps the games in play, read by every look.
struct MarksInPlay {
    std::mutex lock;
    std::set<std::string, std::less<>> marks;
};

MarksInPlay& marks_in_play() {
    static auto* marks = new MarksInPlay;
    return *marks;
}

bool is_mark_in_play(std::string_view value) {
    MarksInPlay& in_play = marks_in_play();
    std::scoped_lock hold(in_play.lock);
    return in_play.marks.contains(value);
}

// What a value of the mark's variable tells of where a process came from.
Origin origin_told_by(std::string_view value, std::string_view mark) {
    if (value == mark) return Origin::Marked;
    const bool handed = value.starts_with(kHandedToDesktop);
    if (handed) value.remove_prefix(kHandedToDesktop.size());
    if (handed && value == mark) return Origin::Handed;
    // Only a mark the launcher wrote for a game it knows: a wrapper that empties the variable, or
    // sets it to anything else, takes nothing out of the game.
    return !value.empty() && is_mark_in_play(value) ? Origin::AnotherGames : Origin::Untold;
}

// Where the process came from: whether its environment holds the game's mark, the hand-off of the
// game's mark to the desktop, another game's, or nothing that tells.
Origin origin_of(std::int64_t pid, std::string_view mark) {
    if (mark.empty()) return Origin::Untold;
    const FileDescriptor process = open_process(pid);
    const auto environment = process.get() < 0 ? std::nullopt : read_process_file(process.get(), "environ");
    // A process that may not be looked into (one that raised its rights, or keeps itself from
    // being read) tells nothing.
    if (!environment) return Origin::Untold;
    // In the middle of its exec a process has its new memory without the program's arguments and
    // environment in it yet: both read empty until the exec is done.
    if (environment->empty()) {
        const auto cmdline = read_process_file(process.get(), "cmdline");
        if (cmdline && cmdline->empty()) return Origin::InExec;
    }
    const std::string variable = fmt::format("{}=", kGameMarkVariable);
    for (std::size_t at = 0; at < environment->size();) {
        std::size_t end = environment->find('\0', at);
        if (end == std::string::npos) end = environment->size();
        const std::string_view entry(environment->data() + at, end - at);
        if (!entry.starts_with(variable)) {
            at = end + 1;
            continue;
        }
        const Origin told = origin_told_by(entry.substr(variable.size()), mark);
        // The launcher's opener carries the game's mark until it runs the desktop's: what the game
        // handed over is the user's all the same, should the game end meanwhile.
        if (told == Origin::Marked && runs_desktop_opener(process.get())) return Origin::Handed;
        return told;
    }
    return Origin::Untold;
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
                                   bool top_holds_number, const std::vector<GameMember>& known,
                                   GameLooks::KnownFacts& facts) {
    GameProcesses result;
    const bool session_is_games = vouches_for_session(tree, top_holds_number, known, running);

    const auto is_top = [&](std::int64_t pid) {
        const auto found = running.find(pid);
        return pid == tree.top.pid && found != running.end() && found->second.stat.start_ticks == tree.top.start_ticks;
    };
    // Where it came from holds whatever it runs since, with one exception: a process of the game
    // that runs the launcher's desktop opener next hands over from then on (told by the shell
    // running the opener's text until the opener's hand-off is in its environment). So what told nothing, or only the
    // game's mark, is read again until it tells more; a verdict is never taken back. A process
    // caught in the middle of its exec tells nothing yet: it stays what it was, and is noted so
    // that a look before any signal can wait for its exec to be done.
    const auto origin = [&](std::int64_t pid) {
        Candidate& candidate = running.at(pid);
        Facts& kept = facts[pid];
        if (kept.start_ticks != candidate.stat.start_ticks) {
            kept = Facts{.start_ticks = candidate.stat.start_ticks, .origin = Origin::Unread};
        }
        if (kept.origin == Origin::Handed || kept.origin == Origin::AnotherGames) return kept.origin;
        const Origin now = origin_of(pid, tree.mark);
        if (now == Origin::InExec) {
            candidate.in_exec = true;
            return kept.origin == Origin::Unread ? Origin::Untold : kept.origin;
        }
        if (kept.origin == Origin::Unread || now == Origin::Handed || now == Origin::Marked) kept.origin = now;
        return kept.origin;
    };
    // Whether a process is of the game's descent: it carries the game's mark; or its parent is of
    // it (a process that dropped its environment); or, an orphan with nothing to tell, it is in the
    // game's session while that is the game's, or was seen as the game's. What the game handed the
    // desktop is not, and so is nothing that starts from it.
    std::function<bool(std::int64_t)> descends = [&](std::int64_t pid) -> bool {
        if (is_top(pid)) return true;
        const auto found = running.find(pid);
        if (found == running.end()) return false;
        Candidate& candidate = found->second;
        if (candidate.descends) return *candidate.descends;
        candidate.descends = false;
        const ProcessStat& stat = candidate.stat;
        const Origin from = origin(pid);
        if (from == Origin::Marked) return *(candidate.descends = true);
        if (from == Origin::Handed || from == Origin::AnotherGames) return false;
        if (running.contains(stat.parent)) return *(candidate.descends = descends(stat.parent));
        const bool belongs = (session_is_games && stat.session == tree.top.pid) ||
                             std::ranges::find(known, GameMember{pid, stat.start_ticks}) != known.end();
        if (!belongs && stat.session == tree.top.pid) {
            result.left_alone.push_back(fmt::format(
                "[launch] process {} runs in the session of the game started as {}, which has ended, but nothing "
                "tells it is that game's: it is left alone - if it is the game's, end it yourself (kill {})",
                pid, tree.top.pid, pid));
        }
        return *(candidate.descends = belongs);
    };
    std::optional<std::uint64_t> now;
    const auto just_started = [&](std::uint64_t start) {
        if (!now) now = boot_ticks_at();
        return start + kJustStartedTicks >= *now;
    };
    for (const auto& [pid, candidate] : running) {
        if (is_top(pid) || !descends(pid) || !real_user_is_me(pid)) continue;
        result.members.push_back(GameMember{pid, candidate.stat.start_ticks});
        if (!result.unsettled) result.unsettled = candidate.in_exec || just_started(candidate.stat.start_ticks);
    }
    // What no longer runs is not kept.
    std::erase_if(facts, [&](const auto& kept) { return !running.contains(kept.first); });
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

std::string new_game_mark() { return secure_random_hex(kGameMarkBytes); }

std::string handed_to_desktop(std::string_view mark) { return fmt::format("{}{}", kHandedToDesktop, mark); }

void note_marks_in_play(std::vector<std::string> marks) {
    MarksInPlay& in_play = marks_in_play();
    std::scoped_lock hold(in_play.lock);
    in_play.marks = {std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end())};
    in_play.marks.erase(std::string());
}

GameProcesses find_game_processes(const GameTree& tree, bool top_holds_number, const std::vector<GameMember>& known) {
    std::map<std::int64_t, Candidate> running = users_processes_since(tree.top.start_ticks);
    GameLooks::KnownFacts facts;
    return judge_game_processes(tree, running, top_holds_number, known, facts);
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
                    running->emplace(pid, Candidate(*stat));
                }
            }
        }
    }
    if (!running) running = users_processes_since(tree.top.start_ticks);
    census_ = before;
    since_top_.clear();
    for (const auto& [pid, candidate] : *running) since_top_.push_back(pid);
    return judge_game_processes(tree, *running, top_holds_number, known, facts_);
}

std::vector<GameMember> raised_rights_in_session(const GameTree& tree) {
    std::vector<GameMember> raised;
    for (const std::int64_t pid : process_numbers()) {
        const auto stat = raised_process_since(pid, tree.top.start_ticks);
        if (stat && stat->session == tree.top.pid) raised.push_back(GameMember{pid, stat->start_ticks});
    }
    return raised;
}

std::vector<std::string> still_raised_rights(const GameTree& tree, const std::vector<GameMember>& raised) {
    std::vector<std::string> lines;
    for (const auto& [pid, start_ticks] : raised) {
        const auto stat = raised_process_since(pid, start_ticks);
        if (!stat || stat->start_ticks != start_ticks || stat->session != tree.top.pid) continue;
        lines.push_back(fmt::format(
            "[launch] process {} runs in the session of the game started as {}, but the launcher may not look into "
            "it (it raised its rights, or keeps itself from being read), so nothing tells whose it is: it is left "
            "alone - if it is the game's, end it yourself (kill {})",
            pid, tree.top.pid, pid));
    }
    return lines;
}

std::optional<GameMember> game_process_now(const GameTree& tree, std::int64_t pid, const std::vector<GameMember>& known,
                                           bool top_holds_number) {
    if (pid == tree.top.pid && top_holds_number) return tree.top;
    const FileDescriptor process = open_process(pid);
    if (process.get() < 0) return std::nullopt;
    const auto stat = process_stat(process.get());
    if (!stat || stat->start_ticks < tree.top.start_ticks || process_real_uid(process.get()) != ::getuid()) {
        return std::nullopt;
    }
    const GameMember member{pid, stat->start_ticks};
    if (member == tree.top || std::ranges::find(known, member) != known.end()) return member;
    if ((top_holds_number && stat->session == tree.top.pid) || origin_of(pid, tree.mark) == Origin::Marked) return member;
    return std::nullopt;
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

std::string process_program_name(std::int64_t pid) {
    const auto program = program_of(pid);
    if (!program || program->empty()) return std::to_string(pid);
    return fs::path(*program).filename().native();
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


}  // namespace vorn
