// Preloaded (LD_PRELOAD) into a program under test so that the benchmark sees, from outside and
// without any hook in the program, when the native side first answers a page's command: every
// answer to a script message goes through one of WebKit's two reply functions, so this library
// stands in front of both, forwards the call, and writes the CLOCK_MONOTONIC time of the first
// answer (nanoseconds) to the file named by STARTUP_BENCH_MARK_FILE.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

extern "C" {
struct _JSCValue;
struct _WebKitScriptMessageReply;
}

namespace {

std::atomic<bool> g_marked{false};

void mark_first_answer() {
    if (g_marked.exchange(true)) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char* path = std::getenv("STARTUP_BENCH_MARK_FILE");
    if (path == nullptr) return;
    const std::string line = fmt::format("{}\n", static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// WebKit's helper processes inherit the environment; they never answer a command, and the
// memory figure should not carry this library in them.
[[gnu::constructor]] void keep_out_of_children() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void webkit_script_message_reply_return_value(_WebKitScriptMessageReply* reply,
                                                                              _JSCValue* value) {
    using Fn = void (*)(_WebKitScriptMessageReply*, _JSCValue*);
    static const Fn next = next_symbol<Fn>("webkit_script_message_reply_return_value");
    next(reply, value);
    mark_first_answer();
}

[[gnu::visibility("default")]] void webkit_script_message_reply_return_error_message(
    _WebKitScriptMessageReply* reply, const char* message) {
    using Fn = void (*)(_WebKitScriptMessageReply*, const char*);
    static const Fn next = next_symbol<Fn>("webkit_script_message_reply_return_error_message");
    next(reply, message);
    mark_first_answer();
}
}
