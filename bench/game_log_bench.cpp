// Game output streaming: a child prints 1,000,000 numbered lines as fast as it can; the launcher's
// reader (redacting a token and a hand-off code, as a launch does), channel and forwarder carry
// them to an event sink that checks each line arrives once and in order. Compared with the floor
// of the same output through a pipe into `cat`. Prints lines per second of each, the number of
// "game://log" events, and the peak resident memory of this process (the line cap, the channel's
// capacity and the 5,000-line buffer bound what the pipeline holds). Then the redactor alone, in
// reads of the pipe's size, on output that is all pieces of the secrets: the token wrapped at 80
// columns, lines of 16-byte pieces of it, and lines of 4-byte pieces of an 8-character code.

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "launch/game_lines.h"
#include "launch/game_output.h"
#include "launch/game_process.h"
#include "platform/shell.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr long kLines = 1'000'000;
constexpr const char* kPrinter = "seq 0 999999";
// A launch redacts the account's access token and the hand-off code from the game's output; the
// bench does the same with secrets of their usual sizes (a token of a few hundred characters).
constexpr std::size_t kTokenChars = 400;
constexpr std::size_t kHandoffCodeChars = 32;

// The page as the forwarder sees it: counts lines and checks their order.
class CountingSink final : public vorn::Shell {
public:
    void minimize_window() override {}
    void show_window() override {}
    void hide_window() override {}
    void unminimize_window() override {}
    void focus_window() override {}
    std::optional<bool> window_visible() override { return true; }
    vorn::Result<void> create_tray() override { return {}; }
    void quit(int) override {}
    void restart() override {}
    void post(std::function<void()> work) override { work(); }
    void emit(std::string_view, const vorn::OrderedJson& payload) override {
        ++events;
        for (const auto& line : payload["lines"]) {
            if (line["text"].get_ref<const std::string&>() != std::to_string(next)) in_order = false;
            ++next;
        }
        // What the page would receive: the serialised event.
        bytes += payload.dump().size();
    }

    long next = 0;
    long events = 0;
    std::size_t bytes = 0;
    bool in_order = true;
};

// Text of the given length over the characters of a web token, the same in every run.
std::string token_like(std::size_t length, std::uint32_t seed) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += kAlphabet[(seed >> 16) % kAlphabet.size()];
    }
    return text;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// VmHWM rather than getrusage's ru_maxrss: the latter survives exec, so a bench started by a
// large parent (a Python driver) would report the parent's size instead of its own.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Lines per second of the redactor alone over `lines` lines of `text`, fed in reads as the
// launcher reads the game's output.
double redactor_rate(const std::vector<std::string>& secrets, const std::string& text, long lines) {
    constexpr std::size_t kReadBytes = 8192;
    vorn::SecretRedactor redactor(secrets);
    std::size_t out_bytes = 0;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < text.size(); at += kReadBytes) {
        out_bytes += redactor.feed(std::string_view(text).substr(at, kReadBytes)).size();
    }
    out_bytes += redactor.finish().size();
    const double seconds = seconds_since(start);
    if (out_bytes == 0) return 0;
    return static_cast<double>(lines) / seconds;
}

void redactor_alone() {
    constexpr long kPieceLines = 1'000'000;
    const std::string token = token_like(kTokenChars, 1);
    const std::string code = token_like(kHandoffCodeChars, 2);
    const std::string short_code = token_like(8, 3);
    std::string wrapped_token;
    std::string token_pieces;
    std::string code_pieces;
    for (long line = 0; line < kPieceLines; ++line) {
        const std::size_t at = (static_cast<std::size_t>(line) * 80) % kTokenChars;
        wrapped_token += token.substr(at, 80) + "\n";
        token_pieces += token.substr(static_cast<std::size_t>(line) % (kTokenChars - 16), 16) + "\n";
        code_pieces += short_code.substr(static_cast<std::size_t>(line) % 4, 4) + "\n";
    }
    std::printf("redactor alone, the token wrapped at 80 columns: %.0f lines/s\n",
                redactor_rate({token, code}, wrapped_token, kPieceLines));
    std::printf("redactor alone, lines of 16-byte pieces of the token: %.0f lines/s\n",
                redactor_rate({token, code}, token_pieces, kPieceLines));
    std::printf("redactor alone, lines of 4-byte pieces of an 8-character code: %.0f lines/s\n",
                redactor_rate({token, short_code}, code_pieces, kPieceLines));
}

double cat_floor() {
    const auto start = Clock::now();
    if (std::system(fmt::format("{} | cat > /dev/null", kPrinter).c_str()) != 0) return 0;
    return seconds_since(start);
}

}  // namespace

int main() {
    using namespace asio::experimental::awaitable_operators;
    vorn::GameSpawn spawn{"/bin/sh", {"-c", kPrinter}, "/", {}, {}};
    for (char** e = environ; *e; ++e) spawn.env.emplace_back(*e);

    asio::io_context io;
    CountingSink sink;
    auto buffer = std::make_shared<vorn::GameLogBuffer>();
    auto channel = std::make_shared<vorn::GameLineChannel>();
    const auto start = Clock::now();
    auto process = vorn::spawn_game(spawn);
    if (!process) {
        std::fprintf(stderr, "%s\n", vorn::app_error_message(process.error()).c_str());
        return 1;
    }
    auto pipe = std::make_shared<asio::posix::stream_descriptor>(io, process->take_stdout());
    auto reader = vorn::read_game_stream(pipe, "out", vorn::GameLineChannel::Sender(channel),
                                         {token_like(kTokenChars, 1), token_like(kHandoffCodeChars, 2)});
    auto forwarder = vorn::forward_game_log(sink, "bench", buffer, channel);
    asio::co_spawn(io, std::move(reader) && std::move(forwarder), asio::detached);
    io.run();
    const double ours = seconds_since(start);
    process->reap();

    const double floor = cat_floor();
    const long peak_kib = peak_resident_kib();
    std::printf("lines: %ld of %ld, in order: %s, events: %ld, event bytes: %zu\n", sink.next, kLines,
                sink.in_order ? "yes" : "NO", sink.events, sink.bytes);
    std::printf("in-process pipeline: %.2f s, %.0f lines/s\n", ours, kLines / ours);
    std::printf("floor (%s | cat): %.2f s, %.0f lines/s\n", kPrinter, floor, floor > 0 ? kLines / floor : 0.0);
    std::printf("peak resident memory: %ld KiB\n", peak_kib);
    redactor_alone();
    return sink.next == kLines && sink.in_order ? 0 : 1;
}
