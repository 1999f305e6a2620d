/*
 * Reads facts about processes from /proc and the kernel's process calls, and turns clock times
 * into the ticks that process starts are counted in. A caller opens a process's /proc directory
 * once and reads its files relative to that descriptor; process_lives takes a bare pid and does
 * this itself. A failed read or malformed text comes back as an empty result, a plain false or -1,
 * not as an exception of this code.
 */
#include "launch/process_facts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <sstream>

#include "fsutil/file_bytes.h"

namespace vorn {

namespace {

constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";
// In /proc/<pid>/stat, counted after the name in parentheses.
constexpr std::size_t kStateField = 0;
constexpr std::size_t kParentField = 1;
constexpr std::size_t kSessionField = 3;
constexpr std::size_t kStartTicksField = 19;

// The whole text must be one number that fits T: "12x", an empty field and an overflowing value
// all fail.
template <typename T>
bool number_in(std::string_view text, T& value) {
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failed == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
    // The name may hold anything, spaces and parentheses too: it ends at the last ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    std::array<std::string_view, kStartTicksField + 1> fields;
    std::size_t count = 0;
    std::size_t at = name_end + 1;
    // Stops after the 20 fields needed. For "7 (a) b) S 1 7 7 ..." the fields start at "S", so the
    // parent is 1 and the session is the second 7. The check before storing keeps trailing blanks
    // from counting as a field.
    while (count < fields.size() && at < stat.size()) {
        while (at < stat.size() && (stat[at] == ' ' || stat[at] == '\n')) ++at;
        const std::size_t end = stat.find_first_of(" \n", at);
        if (at < stat.size()) fields[count++] = stat.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? stat.size() : end;
    }
    ProcessStat parsed;
    // A line cut short is refused whole, so no caller sees a start time left at its default.
    if (count < fields.size() || fields[kStateField].size() != 1) return std::nullopt;
    parsed.state = fields[kStateField][0];
    if (!number_in(fields[kParentField], parsed.parent) || !number_in(fields[kSessionField], parsed.session) ||
        !number_in(fields[kStartTicksField], parsed.start_ticks)) {
        return std::nullopt;
    }
    return parsed;
}

FileDescriptor open_process(std::int64_t pid) {
    if (pid <= 0) return FileDescriptor();
    const std::string entry = "/proc/" + std::to_string(pid);
    return FileDescriptor(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> read_process_file(int process, const char* name) {
    const FileDescriptor file(::openat(process, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    auto bytes = read_rest_of(file.get());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<ProcessStat> process_stat(int process) {
    const auto stat = read_process_file(process, "stat");
    return stat ? parse_process_stat(*stat) : std::nullopt;
}

std::optional<uid_t> process_real_uid(int process) {
    const auto status = process_status(process);
    if (!status) return std::nullopt;
    return status->real_uid;
}

// The leading newline in both searches ties the match to the start of a line. From
// "\nUid:\t1000\t1000" the five matched characters are skipped, the stream passes over the tab and
// the first number, 1000, is taken.
std::optional<ProcessStatus> process_status(int process) {
    const auto status = read_process_file(process, "status");
    if (!status) return std::nullopt;
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream ids(status->substr(at + 5));
    std::uint64_t real = 0;
    if (!(ids >> real)) return std::nullopt;
    // The kernel writes the memory's lines only for a process that has some.
    return ProcessStatus{.real_uid = static_cast<uid_t>(real),
                         .has_memory = status->find("\nVmSize:") != std::string::npos};
}

// Zero and negative numbers are refused before the cast to pid_t.
int open_pidfd(std::int64_t pid) {
    return pid <= 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool signal_through(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool process_lives(std::int64_t pid) {
    // To kill, zero and negative numbers mean process groups, so they must not get that far.
    if (pid <= 0) return false;
    const FileDescriptor process = open_process(pid);
    if (const auto stat = process.get() < 0 ? std::nullopt : process_stat(process.get())) return !stat->ended();
    // Its entry cannot be read: whether a signal could reach it tells.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint64_t ticks_per_second() {
    static const auto per_second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return per_second;
}

std::uint64_t boot_ticks_at(std::optional<std::int64_t> wall_ns) {
    const auto clock_ns = [](clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    // CLOCK_BOOTTIME goes on through suspend, as start ticks do. The moment's age on the wall
    // clock is taken off the time since boot: 50 s after boot, a moment 20 s ago is at 30 s, which
    // is tick 3000 at 100 ticks a second.
    const std::int64_t since_boot = clock_ns(CLOCK_BOOTTIME) - (wall_ns ? clock_ns(CLOCK_REALTIME) - *wall_ns : 0);
    // A moment before this boot becomes 0, since a negative value would turn huge once unsigned.
    // Part of a tick is dropped.
    return since_boot <= 0 ? 0
                           : static_cast<std::uint64_t>(since_boot) / (1'000'000'000ULL / ticks_per_second());
}

std::string boot_id() {
    auto text = read_file_bytes(kBootIdFile);
    if (!text) return {};
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return *text;
}

}  // namespace vorn
