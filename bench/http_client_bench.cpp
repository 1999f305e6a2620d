// The HTTP client against the curl command-line tool, side by side on the same loopback server:
// many small bodies and fewer large ones, 8 requests in flight each. The server runs in a forked
// child, so that neither side's CPU time includes it: ours is this process's own (every thread of
// the runtime), curl's is that of the finished child. Prints a table with the wall-time ratio
// ours / curl; the aim is 1.2x or better.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "runtime/http_client.h"
#include "runtime/runtime.h"

// Times identical GET workloads through the in-process client and through a spawned curl, then
// reports wall and CPU time for both. The server child is forked first and sends its port back
// over a pipe, which the parent must read before it can build a URL. For each workload both sides
// get an unreported warm-up, then measured runs that alternate between them. Each run yields a
// Measurement, and median reduces a side's runs to the one that is printed. A failed run on either
// side marks the row and makes the exit code 1.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Sets both the number of worker coroutines and curl's --parallel-max, so the two sides stay
// comparable. The table heading spells out the 8 by hand and has to change with it.
constexpr int kInFlight = 8;
// Counts the thread that calls run_server, so three more are started.
constexpr int kServerThreads = 4;
constexpr int kRepetitions = 3;  // the median run is reported
constexpr int kWarmUpRequests = 200;

// The path is both the key the server matches and the tail of the URL; body_bytes sizes the answer
// and the total that run_ours expects.
struct Workload {
    const char* label;
    const char* path;
    std::size_t body_bytes;
    int requests;
};

constexpr Workload kWorkloads[] = {
    {"2000 GETs of 10 KB", "/10k", 10 * 1024, 2000},
    {"200 GETs of 1 MB", "/1m", 1024 * 1024, 200},
};

// ---- the loopback server (child process) ----

std::string full_response(std::size_t body_bytes) {
    // Content-Length marks where the body ends, so the connection can stay open for the next
    // request.
    std::string out = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n", body_bytes);
    out.append(body_bytes, 'b');
    return out;
}

// The coroutine owns its socket, so every co_return closes the connection. The answers are only
// referenced: they live in run_server's frame, which never returns.
asio::awaitable<void> serve_connection(tcp::socket socket, const std::vector<std::pair<std::string, std::string>>& answers) {
    // Kept across requests, because a read may take in bytes that belong to the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::empty_body> request;
        // With as_tuple an error arrives as a value, so a client that hangs up ends the loop
        // without an exception.
        auto [read_error, read_bytes] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        const auto it = std::find_if(answers.begin(), answers.end(),
                                     [&](const auto& answer) { return request.target() == answer.first; });
        if (it == answers.end()) co_return;
        auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(it->second), asio::as_tuple(asio::use_awaitable));
        if (write_error) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const std::vector<std::pair<std::string, std::string>>& answers) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Without this, the last small segment of a body could wait for an acknowledgement and
        // distort the timings.
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), answers), asio::detached);
    }
}

// Runs in the child until killed; tells the parent its port through `port_pipe`.
[[noreturn]] void run_server(int port_pipe) {
    std::vector<std::pair<std::string, std::string>> answers;
    // Filled before any thread starts and only read afterwards, so the connections share it
    // without a lock.
    for (const auto& workload : kWorkloads) answers.emplace_back(workload.path, full_response(workload.body_bytes));
    asio::io_context io;
    // Port 0 lets the kernel pick a free one. The acceptor is already listening when the port is
    // sent, so early connections queue until accept_loop takes them.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = acceptor.local_endpoint().port();
    if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    ::close(port_pipe);
    asio::co_spawn(io, accept_loop(acceptor, answers), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 1; i < kServerThreads; ++i) threads.emplace_back([&] { io.run(); });
    io.run();
    // Leaves without running destructors; destroying the still joinable threads would call
    // std::terminate.
    std::_Exit(0);
}

// ---- measuring ----

struct Measurement {
    double wall_seconds = 0;
    double cpu_seconds = 0;
    // Starts false, so an early return of an empty Measurement counts as a failed run.
    bool ok = false;
};

double cpu_seconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

asio::awaitable<void> fetch_worker(vorn::HttpClient& client, std::string url, std::atomic<int>& remaining,
                                   std::atomic<std::uint64_t>& bytes, std::atomic<int>& failures) {
    // fetch_sub returns the value before the decrement: at 1 one worker takes the last request,
    // and the others see 0 or less and stop. The counter therefore ends below zero.
    while (remaining.fetch_sub(1) > 0) {
        vorn::HttpRequest request;
        request.url = url;
        request.allow_plain_http = true;
        std::uint64_t received = 0;
        request.sink = [&received](std::string_view chunk) {
            received += chunk.size();
            return true;
        };
        auto response = co_await client.send(std::move(request));
        if (!response || response->status != 200) ++failures;
        bytes += received;
    }
}

// Every request of the workload through one client, kInFlight coroutines at a time.
Measurement run_ours(vorn::Runtime& runtime, const std::string& url, int requests, std::size_t body_bytes) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();

    // A new client for each run, created inside the timed span, as each curl run pays for starting
    // its process.
    auto client = vorn::HttpClient::create(runtime.executor(), {});
    if (!client) return {};
    std::atomic<int> remaining = requests;
    std::atomic<std::uint64_t> bytes = 0;
    std::atomic<int> failures = 0;
    std::atomic<int> workers_left = kInFlight;
    std::promise<void> done;
    auto worker = [&]() -> asio::awaitable<void> {
        co_await fetch_worker(**client, url, remaining, bytes, failures);
        // The atomic decrement reaches 0 for exactly one worker, so the promise is set once.
        if (--workers_left == 0) done.set_value();
    };
    for (int i = 0; i < kInFlight; ++i) runtime.spawn(worker());
    done.get_future().wait();
    client->reset();

    Measurement m;
    m.wall_seconds = seconds_since(start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    m.cpu_seconds = cpu_seconds(after) - cpu_seconds(before);
    // The byte total also catches short bodies: 2000 requests of 10,240 bytes must add up to
    // 20,480,000.
    m.ok = failures == 0 && bytes == static_cast<std::uint64_t>(requests) * body_bytes;
    return m;
}

// One curl process with every URL in a config file, `--parallel-max` in flight.
Measurement run_curl(const std::filesystem::path& config, const std::string& url, int requests) {
    {
        // The inner block closes the stream, so the whole list is flushed before curl opens it.
        std::ofstream out(config, std::ios::trunc);
        for (int i = 0; i < requests; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string parallel_max = std::to_string(kInFlight);
    const std::string config_path = config.string();
    const char* argv[] = {"curl", "--silent", "--fail", "--parallel", "--parallel-max",
                          parallel_max.c_str(), "--config", config_path.c_str(), nullptr};

    rusage before{};
    // Covers only children already waited for, so the running server is left out, and curl's time
    // appears only after waitpid.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    // This curl draws its parallel progress meter even when silent; the exit status tells failures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &quiet, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    Measurement m;
    m.wall_seconds = seconds_since(start);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    m.cpu_seconds = cpu_seconds(after) - cpu_seconds(before);
    // With --fail, an HTTP error status also gives a nonzero exit.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

Measurement median(std::vector<Measurement> runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.wall_seconds < b.wall_seconds; });
    // Needs at least one run. With three, index 1 is the middle wall time, and the CPU time comes
    // from that same run.
    auto m = runs[runs.size() / 2];
    // One failed run spoils the result, even if the median run itself succeeded.
    m.ok = std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.ok; });
    return m;
}

}  // namespace

int main() {
    // Forked before any thread exists.
    int port_pipe[2];
    if (::pipe(port_pipe) != 0) return 1;
    const pid_t server = ::fork();
    if (server < 0) return 1;
    if (server == 0) {
        ::close(port_pipe[0]);
        run_server(port_pipe[1]);
    }
    ::close(port_pipe[1]);
    std::uint16_t port = 0;
    // Blocks until the server is listening. The parent has closed its own write end, so a child
    // that dies early gives end of file here instead of an endless wait.
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;
    ::close(port_pipe[0]);

    const auto config = std::filesystem::temp_directory_path() / fmt::format("vorn-http-bench-{}.curlrc", ::getpid());
    int exit_code = 0;
    {
        vorn::Runtime runtime;
        std::puts("workload (8 in flight)    ours wall   curl wall   ours/curl   ours CPU   curl CPU");
        for (const auto& workload : kWorkloads) {
            const std::string url = fmt::format("http://127.0.0.1:{}{}", port, workload.path);
            run_ours(runtime, url, kWarmUpRequests, workload.body_bytes);
            run_curl(config, url, kWarmUpRequests);
            std::vector<Measurement> ours;
            std::vector<Measurement> curl;
            // Alternating the sides spreads any drift in machine load over both.
            for (int i = 0; i < kRepetitions; ++i) {
                ours.push_back(run_ours(runtime, url, workload.requests, workload.body_bytes));
                curl.push_back(run_curl(config, url, workload.requests));
            }
            const auto o = median(ours);
            const auto c = median(curl);
            // Ours over curl, so 0.30 s against 0.25 s prints 1.20x and a value below 1 means ours
            // was faster.
            std::printf("%-24s %8.3f s  %8.3f s  %9.2fx  %7.3f s  %7.3f s%s\n", workload.label, o.wall_seconds,
                        c.wall_seconds, o.wall_seconds / c.wall_seconds, o.cpu_seconds, c.cpu_seconds,
                        o.ok && c.ok ? "" : "   (a run failed)");
            if (!o.ok || !c.ok) exit_code = 1;
        }
    }
    std::filesystem::remove(config);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return exit_code;
}
