/*
 * Runs the host as a child process and talks to it in lines of JSON over its standard input and
 * output. Every line goes through read_line, which files it in three lists kept in step: parsed
 * value, raw text and whether a wait has claimed it. wait_for searches those lists before reading
 * more, so messages that arrive while a call waits for its reply stay there for a later wait. pid_
 * and the pipe ends turn to -1 once given up, which tells the destructor what is left to release.
 */
#include "support/host_process.h"

#include "support/built_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vorn::testing {

namespace {

// Goes through a map so that each name appears once and `extra` wins over what this process
// inherited. The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The pointers reach into `items`, which must stay alive and unchanged until the spawn; the null
// at the end is how exec finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::filesystem::path vorn_host_binary() { return VORN_HOST_BINARY; }

HostProcess::HostProcess(Options options) : options_(std::move(options)) {
    std::filesystem::create_directories(options_.home);
    std::map<std::string, std::string> env = {
        {"HOME", options_.home.string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CONFIG_HOME", config_home().string()},
    };
    // Applied after the folders above, so a test can override even HOME.
    for (const auto& [k, v] : options_.env) env[k] = v;
    auto env_strings = environment_with(env);

    // Whatever is in run_under comes first and becomes the program started, with the host's path
    // as its argument.
    std::vector<std::string> argv = options_.run_under;
    argv.push_back((options_.program.empty() ? vorn_host_binary() : options_.program).string());
    argv.push_back(options_.serve ? "--serve" : "--stdio");
    argv.insert(argv.end(), options_.host_args.begin(), options_.host_args.end());
    if (!options_.launcher_args.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), options_.launcher_args.begin(), options_.launcher_args.end());
    }

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; with its own copy of the
    // write end it would never see its input close. The dup2 copies at 0 and 1 don't carry the
    // flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env_strings);
    int rc = ::posix_spawnp(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start vorn-host");
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    ::signal(SIGPIPE, SIG_IGN);
    if (options_.serve) {
        // The first line in serve mode is the page's address, not a message, so it is taken back
        // out of all three lists and wait_for never sees it.
        if (!read_line(std::chrono::seconds(20))) throw std::runtime_error("vorn-host printed no address");
        seen_.pop_back();
        seen_text_.pop_back();
        taken_.pop_back();
        page_url_ = last_raw_line_;
    }
}

HostProcess::~HostProcess() {
    // A host already reaped by wait_exit has pid_ -1 and is skipped; otherwise it is killed and
    // then reaped, so no zombie remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
}

void HostProcess::send_line(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    // A pipe may accept only part of the data, so the rest is offered again. With SIGPIPE ignored,
    // a host that has gone shows up here as a failed write.
    while (left > 0) {
        ssize_t n = ::write(to_child_, p, left);
        if (n <= 0) throw std::runtime_error("vorn-host closed its input");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool HostProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Bytes after the newline stay in buffer_ for the next call, as does an unfinished line
        // when time runs out.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            last_raw_line_ = line;
            // Parsing without exceptions: a line that isn't JSON is stored as a discarded value,
            // which is_object() rejects.
            seen_.push_back(nlohmann::json::parse(line, nullptr, false));
            seen_text_.push_back(line);
            taken_.push_back(false);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{from_child_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        ssize_t n = ::read(from_child_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<nlohmann::json> HostProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Kept across rounds, so each line is tried once per wait, earlier unclaimed ones first.
    std::size_t i = 0;
    for (;;) {
        for (; i < seen_.size(); ++i) {
            if (!taken_[i] && match(seen_[i])) {
                taken_[i] = true;
                return seen_[i];
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_line(left)) return std::nullopt;
    }
}

nlohmann::json HostProcess::call(const std::string& cmd, const nlohmann::json& args,
                                 std::chrono::milliseconds timeout) {
    int id = next_id_++;
    send_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    auto reply = wait_for([id](const nlohmann::json& j) { return j.is_object() && j.value("id", -1) == id; },
                          timeout);
    if (!reply) throw std::runtime_error("no reply to " + cmd);
    return *reply;
}

nlohmann::ordered_json HostProcess::call_ordered(const std::string& cmd, const nlohmann::json& args,
                                                 std::chrono::milliseconds timeout) {
    // Read before the call, which uses this number and then advances it.
    const int id = next_id_;
    call(cmd, args, timeout);
    // nlohmann::json sorts members by name, so the reply is parsed again from its raw text:
    // {"b":1,"a":2} keeps b first. The search ignores taken_, because call has already claimed the
    // line.
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].is_object() && seen_[i].value("id", -1) == id) return nlohmann::ordered_json::parse(seen_text_[i]);
    }
    throw std::runtime_error("no reply to " + cmd);
}

int HostProcess::finish(std::chrono::milliseconds timeout) {
    ::close(to_child_);
    // Closing the input gives the host end-of-file; -1 stops the destructor from closing the same
    // number again.
    to_child_ = -1;
    return wait_exit(timeout);
}

int HostProcess::end_by_signal(int signal, std::chrono::milliseconds timeout) {
    send_signal(signal);
    return wait_exit(timeout);
}

void HostProcess::send_signal(int signal) {
    // The guard matters after the host is reaped: kill with -1 would signal every process this
    // user may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

// Gives the exit code, or 128 plus the signal number, so SIGKILL (9) gives 137. On timeout it
// gives -1 and the host stays with the destructor.
int HostProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Keep reading so the host never blocks on a full pipe.
        read_line(std::chrono::milliseconds(20));
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            while (read_line(std::chrono::milliseconds(0))) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

}  // namespace vorn::testing
