#include "launch/game_tree_watch.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "launch/game_leavings.h"
#include "launch/process_facts.h"

namespace vorn {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// How often what is left of an ended game is looked for while it is asked to end.
constexpr auto kRemainsLook = std::chrono::milliseconds(100);
// What ends as soon as it is asked needs no word; a wait longer than this is told in the console.
constexpr auto kRemainsToldAfter = std::chrono::seconds(1);
constexpr std::size_t kEventBytes = 4096;
// A process of the game caught in its exec, or just forked, gets this long to run the program it
// was made for before it is judged on what it runs: the launcher's opener hands over from its first
// instruction, and a fork runs its exec within this even beside a busy core.
constexpr auto kExecBound = std::chrono::milliseconds(30);
constexpr auto kExecLook = std::chrono::milliseconds(2);
// A process of the user's in its exit looks like one that raised its rights for a moment: one is
// named only when a second look this much later finds it so.
constexpr auto kRaisedSecondLook = std::chrono::milliseconds(20);

bool top_holds_number(int top_pidfd) { return signal_through(top_pidfd, 0); }

// Each line once per watch: a process that cannot be told is looked at again and again.
class LeftAloneLines {
public:
    void tell(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (told_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

private:
    std::set<std::string> told_;
};

// The Java files appearing at the top of the build's folder; none when it cannot be watched.
class JavaFilesAppearing {
public:
    JavaFilesAppearing(const asio::any_io_executor& executor, const GameTree& tree) {
        if (tree.trees.empty()) return;
        const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify < 0) return;
        if (::inotify_add_watch(notify, tree.trees.front().c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
            ::close(notify);
            return;
        }
        watch_.emplace(executor, notify);
    }

    // Waits until a file appears; never when the folder cannot be watched.
    asio::awaitable<void> wait() {
        boost::system::error_code ec;
        if (watch_) {
            co_await watch_->async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::redirect_error(asio::use_awaitable, ec));
        } else {
            asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // The names of the Java files made since the last call, with the numbers they are named after.
    std::vector<std::pair<std::string, std::int64_t>> made() {
        std::vector<std::pair<std::string, std::int64_t>> files;
        if (!watch_) return files;
        alignas(inotify_event) char events[kEventBytes];
        ssize_t got = 0;
        while ((got = ::read(watch_->native_handle(), events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0) {
                    if (const auto pid = jvm_leaving_pid(event->name)) files.emplace_back(event->name, *pid);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return files;
    }

private:
    std::optional<asio::posix::stream_descriptor> watch_;
};

// The Java files just made, judged by the process each is named after as it is now: the game's, or
// another's; one whose process is gone already is left to the end.
struct JudgedFiles {
    std::vector<GameMember> writers;
    std::map<std::string, bool> games;
};

// When the file `name` at the top of the game's build folder was last written, in the clock ticks
// since boot that a process's start is told in; none when it is no plain file there.
std::optional<std::uint64_t> written_ticks(const GameTree& tree, const std::string& name) {
    struct stat st {};
    if (tree.trees.empty() || ::lstat((tree.trees.front() / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return boot_ticks_at(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

JudgedFiles judge_java_files(const GameSeen& seen, JavaFilesAppearing& files, bool top_holds) {
    JudgedFiles judged;
    for (auto& [name, pid] : files.made()) {
        if (seen.java_files.contains(name)) continue;
        if (auto member = game_process_now(seen.tree, pid, seen.members, top_holds)) {
            // Written well before its namesake started: an earlier Java's file, put back in its
            // place rewritten without the tokens (it keeps its time), is left for the end to judge.
            // A second's grace covers what a clock tick and the wall clock's reading leave unsure.
            const auto written = written_ticks(seen.tree, name);
            if (written && *written + ticks_per_second() < member->start_ticks) continue;
            judged.writers.push_back(*member);
            judged.games.emplace(std::move(name), true);
        } else if (process_lives(pid)) {
            judged.games.emplace(std::move(name), false);
        }
    }
    return judged;
}

// Whether the launcher saw more of the game.
bool take_judged(GameSeen& seen, JudgedFiles judged) {
    seen.java_files.merge(judged.games);
    return seen.add(judged.writers);
}

std::string listed(const std::vector<GameMember>& members) {
    std::string text;
    for (const GameMember& member : members) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} {}", member.pid, process_program_name(member.pid));
    }
    return text;
}

std::string seconds_of(std::chrono::steady_clock::duration patience) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(patience).count();
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// The game's processes as they run now, for a signal: one caught in its exec, or just forked, is
// looked at again until it runs what it was made for (or the bound has passed), so that a shell of
// the game that forked for the opener is not ended for what it was a moment before. Nothing waits
// when nothing is that young.
asio::awaitable<GameProcesses> look_before_signals(GameSeen& seen, bool top_holds_number) {
    GameProcesses found = seen.find(top_holds_number);
    if (!found.unsettled) co_return found;
    const auto bound = std::chrono::steady_clock::now() + kExecBound;
    asio::steady_timer next(co_await asio::this_coro::executor);
    while (found.unsettled && std::chrono::steady_clock::now() < bound) {
        next.expires_after(kExecLook);
        boost::system::error_code ec;
        co_await next.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        found = seen.find(top_holds_number);
    }
    co_return found;
}

}  // namespace

asio::awaitable<bool> follow_game_tree(int top_pidfd, GameSeen& seen, std::shared_ptr<CancelSignal> kill_switch,
                                       GameWatchReports reports) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor top(executor, ::dup(top_pidfd));
    JavaFilesAppearing files(executor, seen.tree);
    asio::steady_timer next_look(executor);
    LeftAloneLines left_alone;
    boost::system::error_code ec;

    const auto look = [&] {
        GameProcesses found = seen.find(true);
        // Taken as the game's only while the top held its number throughout: checked after.
        if (!top_holds_number(top_pidfd)) return;
        left_alone.tell(found.left_alone);
        if (seen.add(found.members)) reports.seen(seen);
        reports.java_files(seen);
    };

    look();
    while (true) {
        next_look.expires_after(kGameTreeLookInterval);
        auto first = co_await (top.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::redirect_error(asio::use_awaitable, ec)) ||
                               kill_switch->wait() ||
                               next_look.async_wait(asio::redirect_error(asio::use_awaitable, ec)) || files.wait());
        if (first.index() == 0) break;
        if (first.index() == 1 && std::get<1>(first)) {
            // Stopped: every process of the game, the top last, so that nothing it starts meanwhile
            // is handed to whoever adopts orphans unseen; what is left is ended with what remains.
            GameProcesses found = co_await look_before_signals(seen, true);
            if (top_holds_number(top_pidfd)) {
                if (seen.add(found.members)) reports.seen(seen);
                for (const GameMember& member : found.members) signal_game_process(member, SIGKILL);
            }
            signal_through(top_pidfd, SIGKILL);
            co_await top.async_wait(asio::posix::descriptor_base::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
            co_return true;
        }
        if (first.index() == 3) {
            JudgedFiles judged = judge_java_files(seen, files, true);
            if (top_holds_number(top_pidfd) && take_judged(seen, std::move(judged))) reports.seen(seen);
            continue;
        }
        look();
    }
    // The files its end left are judged while the top still holds its number: not reaped yet.
    if (take_judged(seen, judge_java_files(seen, files, true))) reports.seen(seen);
    co_return false;
}

asio::awaitable<void> end_game_remains(GameSeen& seen, bool top_holds_number, bool stopped,
                                       std::shared_ptr<CancelSignal> kill_switch, GameWatchReports reports,
                                       std::chrono::steady_clock::duration patience) {
    auto executor = co_await asio::this_coro::executor;
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + patience;
    JavaFilesAppearing files(executor, seen.tree);
    std::set<GameMember> asked;
    LeftAloneLines left_alone;
    // Once the console has said that the end waits, it says how the wait ended.
    bool waiting_told = false;
    bool ended_told = false;
    asio::steady_timer next_look(executor);
    while (true) {
        if (take_judged(seen, judge_java_files(seen, files, top_holds_number))) reports.seen(seen);
        GameProcesses found = co_await look_before_signals(seen, top_holds_number);
        left_alone.tell(found.left_alone);
        reports.java_files(seen);
        if (found.members.empty()) {
            if (waiting_told && !ended_told) reports.console({"What the game started has ended."});
            if (const std::vector<GameMember> raised = raised_rights_in_session(seen.tree); !raised.empty()) {
                next_look.expires_after(kRaisedSecondLook);
                boost::system::error_code ec;
                co_await next_look.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                left_alone.tell(still_raised_rights(seen.tree, raised));
            }
            co_return;
        }
        if (seen.add(found.members)) reports.seen(seen);
        const bool killed = stopped || (kill_switch && kill_switch->fired());
        const auto now = std::chrono::steady_clock::now();
        const bool out_of_time = now >= deadline;
        if (!killed && !out_of_time && !waiting_told && now >= began + kRemainsToldAfter) {
            reports.console({fmt::format("The game's main process has ended; waiting up to {} for what it "
                                         "started to end (a world may be saving): {}. Press Stop to end it now.",
                                         seconds_of(patience), listed(found.members))});
            waiting_told = true;
        }
        if (killed && waiting_told && !ended_told) {
            reports.console({fmt::format("Stop ended what the game started: {}", listed(found.members))});
            ended_told = true;
        }
        if (!killed && out_of_time && !ended_told) {
            reports.console({fmt::format("What the game started did not end within {} and was ended: {}",
                                         seconds_of(patience), listed(found.members))});
            ended_told = true;
        }
        for (const GameMember& member : found.members) {
            if (killed || out_of_time) {
                signal_game_process(member, SIGKILL);
            } else if (asked.insert(member).second) {
                signal_game_process(member, SIGTERM);
            }
        }
        next_look.expires_after(kRemainsLook);
        boost::system::error_code ec;
        co_await next_look.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace vorn
