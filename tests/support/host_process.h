#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::testing {

// A running `vorn-host --stdio` with its own home, data and config folders (or the ones given),
// talked to line by line.
class HostProcess {
public:
    struct Options {
        std::filesystem::path home = {};  // XDG_DATA_HOME, XDG_CONFIG_HOME and HOME live under it
        std::map<std::string, std::string> env = {};  // added to (or replacing) the inherited environment
        std::vector<std::string> host_args = {};      // before "--"
        std::vector<std::string> launcher_args = {};  // after "--"
        bool serve = false;                      // --serve instead of --stdio
        std::vector<std::string> run_under = {};  // a command line the host is started by, e.g. to run as another account
        std::filesystem::path program = {};       // the host program, when not the built one where it lies
    };

    explicit HostProcess(Options options);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one call and waits for its reply (other lines that arrive meanwhile are kept).
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The same, with every object's members in the order the host wrote them.
    nlohmann::ordered_json call_ordered(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends a raw line.
    void send_line(const std::string& line);
    // Waits for the next kept or arriving line that satisfies `match`; none on time-out.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds timeout);
    // Every line seen so far, in order.
    std::vector<nlohmann::json> lines() const { return seen_; }
    // The same lines as the host wrote them, for what parsing forgets (the order of members).
    std::vector<std::string> raw_lines() const { return seen_text_; }
    // Closes standard input and waits for the exit status.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends `signal` and waits for the exit status, standard input still open: the host's end is
    // the signal's doing.
    int end_by_signal(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends `signal` to a host still running, without waiting.
    void send_signal(int signal);

    // With `serve`: the page address the host printed first.
    const std::string& page_url() const { return page_url_; }

    std::filesystem::path data_home() const { return options_.home / "data"; }
    std::filesystem::path config_home() const { return options_.home / "config"; }

private:
    bool read_line(std::chrono::milliseconds timeout);
    int wait_exit(std::chrono::milliseconds timeout);

    Options options_;
    std::string page_url_;
    std::string last_raw_line_;
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::vector<nlohmann::json> seen_;
    std::vector<std::string> seen_text_;  // the lines of seen_ as they arrived
    std::vector<bool> taken_;
    int next_id_ = 1;
};

// The path of the built vorn-host.
std::filesystem::path vorn_host_binary();

}  // namespace vorn::testing
