#include "child_process.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vorn::testing {

namespace {

// How a window shell tells that its page's process ended. Said in the test's output as it comes,
// whether the test passes or not: a page that died in a passing test is a fault still to be read.
constexpr std::string_view kPageProcessLine = "[shell] the page's process";
// Set by tests/e2e/with-x-session where the machine keeps cores: the working folder of the programs
// the tests start, which their page processes share, and where a core the system names relative
// to its program's working folder lands.
constexpr const char* kCoreFolderVariable = "VORN_TEST_CORE_DIR";
// How long a program still running when its test ends has to end on SIGTERM before it is killed.
// The launcher then quits as it does when asked, its page's process with it; killed, it would leave
// that process to WebKit's own watchdog, whose abort is a crash with a core.
constexpr std::chrono::seconds kEndPatience{20};

// Runs in the child before it starts its program: the soft core size limit as high as the hard one.
void allow_cores(gpointer) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Environment environment) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    for (const auto& [name, value] : environment) {
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    if (const char* cores = std::getenv(kCoreFolderVariable); cores != nullptr && *cores == '/') {
        g_subprocess_launcher_set_cwd(launcher, cores);
        g_subprocess_launcher_set_child_setup(launcher, allow_cores, nullptr, nullptr);
    }
    name_ = std::filesystem::path(argv.front()).filename().string();
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
        std::fprintf(stderr, "could not start %s: %s\n", argv.front().c_str(), error->message);
        g_error_free(error);
        return;
    }
    pid_ = g_subprocess_get_identifier(process_);
    out_reader_ = std::thread([this] { read_lines(g_subprocess_get_stdout_pipe(process_), out_); });
    err_reader_ = std::thread([this] { read_lines(g_subprocess_get_stderr_pipe(process_), err_); });
    exit_waiter_ = std::thread([this] {
        g_subprocess_wait(process_, nullptr, nullptr);
        int status = g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_)
                                                          : 128 + g_subprocess_get_term_sig(process_);
        {
            std::lock_guard lock(lock_);
            exit_status_ = status;
        }
        changed_.notify_all();
    });
}

ChildProcess::~ChildProcess() {
    if (!process_) return;
    if (!wait_exit(std::chrono::milliseconds(0))) {
        g_subprocess_send_signal(process_, SIGTERM);
        if (!wait_exit(kEndPatience)) g_subprocess_force_exit(process_);
    }
    exit_waiter_.join();
    out_reader_.join();
    err_reader_.join();
    g_object_unref(process_);
}

std::string ChildProcess::pid() const { return pid_; }

void ChildProcess::send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(), nullptr, nullptr,
                              nullptr);
    g_output_stream_flush(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
}

void ChildProcess::read_lines(void* input, Stream& into) {
    GDataInputStream* lines = g_data_input_stream_new(G_INPUT_STREAM(input));
    while (gchar* line = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, nullptr)) {
        if (&into == &err_ && std::string_view(line).starts_with(kPageProcessLine)) {
            std::fprintf(stderr, "%s (%s): %s\n", name_.c_str(), pid_.c_str(), line);
        }
        {
            std::lock_guard lock(lock_);
            into.lines.emplace_back(line);
        }
        g_free(line);
        changed_.notify_all();
    }
    g_object_unref(lines);
    {
        std::lock_guard lock(lock_);
        into.ended = true;
    }
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::wait_in(Stream& stream, std::string_view prefix,
                                                 std::chrono::milliseconds patience,
                                                 const std::function<bool(std::string_view)>& accept) {
    std::unique_lock lock(lock_);
    std::optional<std::string> found;
    changed_.wait_for(lock, patience, [&] {
        for (const auto& line : stream.lines) {
            if (line.starts_with(prefix) && (!accept || accept(std::string_view(line).substr(prefix.size())))) {
                found = line;
                return true;
            }
        }
        return stream.ended;
    });
    return found;
}

std::optional<std::string> ChildProcess::wait_for_line(std::string_view prefix, std::chrono::milliseconds patience,
                                                       const std::function<bool(std::string_view)>& accept) {
    return wait_in(out_, prefix, patience, accept);
}

std::optional<std::string> ChildProcess::wait_for_error_line(std::string_view prefix,
                                                             std::chrono::milliseconds patience) {
    return wait_in(err_, prefix, patience, {});
}

std::vector<std::string> ChildProcess::output_lines() {
    std::lock_guard lock(lock_);
    return out_.lines;
}

std::vector<std::string> ChildProcess::error_lines() {
    std::lock_guard lock(lock_);
    return err_.lines;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds patience) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, patience, [this] { return exit_status_.has_value(); });
    return exit_status_;
}

}  // namespace vorn::testing
