#include "platform/linux/program_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vorn {

namespace {

constexpr std::string_view kMinimizedArg = "--minimized";

}  // namespace

std::optional<std::filesystem::path> current_program_file() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i] == kMinimizedArg) continue;
        out.push_back(args[i]);
    }
    return out;
}

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace vorn
