#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fsutil/file_descriptor.h"

namespace vorn {

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
    char state = '?';
    std::int64_t parent = 0;
    std::int64_t session = 0;
    // Clock ticks since boot: with the boot, what tells the process from a later one given its number.
    std::uint64_t start_ticks = 0;

    // An ended process stays until its parent reaps it; it runs no more.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// The open /proc entry of a process. Every fact read through it is of that one process: once the
// process is gone, a later process given its number has an entry of its own, and this one reads
// nothing more.
FileDescriptor open_process(std::int64_t pid);

std::optional<std::string> read_process_file(int process, const char* name);
std::optional<ProcessStat> process_stat(int process);
// The real user id, the first of the "Uid:" line.
std::optional<uid_t> process_real_uid(int process);

// What /proc/<pid>/status tells of a process.
struct ProcessStatus {
    uid_t real_uid = 0;
    // Whether it has memory of its own: a process in its exit has let go of it, and then shows an
    // empty command line and files of root's, as one that raised its rights does.
    bool has_memory = false;
};

std::optional<ProcessStatus> process_status(int process);

// A descriptor naming process `pid` for as long as it is open, whoever gets its number later; -1
// when there is no such process.
int open_pidfd(std::int64_t pid);
// Sends `signal` (0: none, only whether it can be sent) to the process `pidfd` names.
bool signal_through(int pidfd, int signal);

// Whether the process `pid` runs (not ended, reaped or not), another account's included.
bool process_lives(std::int64_t pid);

// The clock ticks of the system (as processes' starts are counted) in one second.
std::uint64_t ticks_per_second();
// A moment of the wall clock (nanoseconds since 1970) in clock ticks since boot, as processes'
// starts are counted; now when none is given.
std::uint64_t boot_ticks_at(std::optional<std::int64_t> wall_ns = std::nullopt);

// The id of this boot, which processes of an earlier boot do not share; empty when unknown.
std::string boot_id();

}  // namespace vorn
