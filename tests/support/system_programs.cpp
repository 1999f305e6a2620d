#include "support/system_programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// Where the system's tools for file systems lie when they are not on the path.
constexpr const char* kSystemProgramFolders[] = {"/usr/sbin", "/sbin"};

// Runs `words` with standard output and error on `out` (or /dev/null when it is -1); the exit
// status, none when it cannot be run.
std::optional<int> run_with_output(std::vector<std::string>& words, int out) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out < 0) {
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        ::posix_spawn_file_actions_adddup2(&actions, out, 1);
        ::posix_spawn_file_actions_adddup2(&actions, out, 2);
    }
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

}  // namespace

std::optional<std::string> system_program(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        for (std::string_view rest = path; !rest.empty();) {
            const auto colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    folders.insert(folders.end(), std::begin(kSystemProgramFolders), std::end(kSystemProgramFolders));
    for (const std::string& folder : folders) {
        const fs::path program = fs::path(folder) / name;
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program.string();
    }
    return std::nullopt;
}

std::optional<int> run_quietly(std::vector<std::string> words) { return run_with_output(words, -1); }

ProgramRun run_program(std::vector<std::string> words) {
    // A file rather than a pipe: the program may print more than a pipe holds before it exits.
    FILE* out = std::tmpfile();
    if (out == nullptr) return {};
    ProgramRun run{.status = run_with_output(words, ::fileno(out)), .output = {}};
    std::rewind(out);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, got);
    std::fclose(out);
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == ' ')) run.output.pop_back();
    return run;
}

}  // namespace vorn::testing
