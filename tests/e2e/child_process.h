#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace vorn::testing {

// A program the tests start, with its standard input at hand and its output collected line by
// line as it comes. Ended with the object if it is still running: asked (SIGTERM), then killed.
// What it says of its page's process is said in the test's output at once. In a session that
// keeps cores (tests/e2e/with-x-session) it works in the session's folder for them, and may leave
// one there.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    explicit ChildProcess(std::vector<std::string> argv, Environment environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    std::string pid() const;

    void send_line(std::string_view line);

    // The first line of standard output (or error) that starts with `prefix` and that `accept`
    // takes, waiting up to `patience` for it to come.
    std::optional<std::string> wait_for_line(std::string_view prefix, std::chrono::milliseconds patience,
                                             const std::function<bool(std::string_view)>& accept = {});
    std::optional<std::string> wait_for_error_line(std::string_view prefix, std::chrono::milliseconds patience);

    std::vector<std::string> output_lines();
    std::vector<std::string> error_lines();

    // The exit status once the program has ended, waiting up to `patience`.
    std::optional<int> wait_exit(std::chrono::milliseconds patience);

private:
    struct Stream {
        std::vector<std::string> lines;
        bool ended = false;
    };
    void read_lines(void* input, Stream& into);
    std::optional<std::string> wait_in(Stream& stream, std::string_view prefix, std::chrono::milliseconds patience,
                                       const std::function<bool(std::string_view)>& accept);

    std::string name_;
    std::string pid_;  // kept: the system forgets it once the program has ended
    GSubprocess* process_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    Stream out_;
    Stream err_;
    std::optional<int> exit_status_;
    std::thread out_reader_;
    std::thread err_reader_;
    std::thread exit_waiter_;
};

}  // namespace vorn::testing
