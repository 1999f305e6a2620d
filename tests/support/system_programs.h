#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

// The system program `name`, from the path or the system's own folders (/usr/sbin, /sbin); none
// when there is none.
std::optional<std::string> system_program(const std::string& name);

// `words[0]` run with `words`, its output dropped: its exit status, or none when it cannot be run
// or does not exit by itself.
std::optional<int> run_quietly(std::vector<std::string> words);

// What a program printed, on standard output and error together, and how it exited.
struct ProgramRun {
    std::optional<int> status;
    std::string output;
};

// `words[0]` run with `words`, its output kept.
ProgramRun run_program(std::vector<std::string> words);

}  // namespace vorn::testing
