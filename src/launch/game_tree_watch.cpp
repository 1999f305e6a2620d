#include "launch/game_tree_watch.h"

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "launch/game_leavings.h"
#include "launch/process_facts.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

// How often what is left of an ended game is looked for while it is asked to end.
constexpr auto kRemainsLook = std::chrono::milliseconds(100);
constexpr std::size_t kEventBytes = 4096;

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
std::optional<asio::posix::stream_descriptor> watch_java_files(const asio::any_io_executor& executor,
                                                               const GameTree& tree) {
    if (tree.trees.empty()) return std::nullopt;
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return std::nullopt;
    if (::inotify_add_watch(notify, tree.trees.front().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) <
        0) {
        ::close(notify);
        return std::nullopt;
    }
    return asio::posix::stream_descriptor(executor, notify);
}

// The numbers that the Java files just made are named after.
std::vector<std::int64_t> java_files_made(int notify) {
    std::vector<std::int64_t> pids;
    alignas(inotify_event) char events[kEventBytes];
    ssize_t got = 0;
    while ((got = ::read(notify, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0) {
                if (const auto pid = jvm_leaving_pid(event->name)) pids.push_back(*pid);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return pids;
}

}  // namespace

asio::awaitable<bool> follow_game_tree(int top_pidfd, GameSeen& seen, std::shared_ptr<CancelSignal> kill_switch,
                                       GameSeenChanged changed) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor top(executor, ::dup(top_pidfd));
    std::optional<asio::posix::stream_descriptor> files = watch_java_files(executor, seen.tree);
    asio::steady_timer next_look(executor);
    LeftAloneLines left_alone;
    boost::system::error_code ec;

    const auto look = [&] {
        GameProcesses found = seen.find(true);
        // Taken as the game's only while the top held its number throughout: checked after.
        if (!top_holds_number(top_pidfd)) return;
        left_alone.tell(found.left_alone);
        if (seen.add(found.members)) changed(seen);
    };
    const auto files_made = [&]() -> asio::awaitable<void> {
        if (files) {
            co_await files->async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
        } else {
            asio::steady_timer never(executor, asio::steady_timer::time_point::max());
            co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    };

    look();
    while (true) {
        next_look.expires_after(kGameTreeLookInterval);
        auto first = co_await (top.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::redirect_error(asio::use_awaitable, ec)) ||
                               kill_switch->wait() ||
                               next_look.async_wait(asio::redirect_error(asio::use_awaitable, ec)) || files_made());
        if (first.index() == 0) co_return false;
        if (first.index() == 1 && std::get<1>(first)) break;
        if (first.index() == 3) {
            std::vector<GameMember> theirs;
            for (const std::int64_t pid : java_files_made(files->native_handle())) {
                if (auto member = game_process_now(seen.tree, pid, seen.members)) theirs.push_back(*member);
            }
            if (top_holds_number(top_pidfd) && seen.add(theirs)) changed(seen);
            continue;
        }
        look();
    }
    // Stopped: every process of the game, the top last, so that nothing it starts meanwhile is
    // handed to whoever adopts orphans unseen; what is left is ended with what remains.
    GameProcesses found = seen.find(true);
    if (top_holds_number(top_pidfd)) {
        if (seen.add(found.members)) changed(seen);
        for (const GameMember& member : found.members) signal_game_process(member, SIGKILL);
    }
    signal_through(top_pidfd, SIGKILL);
    co_await top.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    co_return true;
}

asio::awaitable<void> end_game_remains(GameSeen& seen, bool top_holds_number, bool stopped,
                                       std::shared_ptr<CancelSignal> kill_switch, GameSeenChanged changed,
                                       std::chrono::steady_clock::duration patience) {
    auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::set<GameMember> asked;
    LeftAloneLines left_alone;
    asio::steady_timer next_look(executor);
    while (true) {
        GameProcesses found = seen.find(top_holds_number);
        left_alone.tell(found.left_alone);
        if (found.members.empty()) co_return;
        if (seen.add(found.members)) changed(seen);
        const bool now = stopped || (kill_switch && kill_switch->fired()) || std::chrono::steady_clock::now() >= deadline;
        for (const GameMember& member : found.members) {
            if (now) {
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
