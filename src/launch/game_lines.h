#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "launch/running_games.h"

namespace vorn {

// The longest line a game can hand us. A game that prints without ever ending its line would
// otherwise make the reader hold its whole output; the rest arrives as further lines.
inline constexpr std::size_t kMaxGameLineBytes = 16 * 1024;

// Cuts a byte stream into lines at each line feed (kept at the end of the line). A line that
// reaches `max_line_bytes` without one is cut there, at the start of a UTF-8 character when one
// lies in the last three bytes, so that capping does not garble the text around the cut.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes = kMaxGameLineBytes) : max_(max_line_bytes) {}

    void feed(std::string_view bytes, std::vector<std::string>& lines);
    // The unfinished last line, when there is one.
    std::optional<std::string> finish();

private:
    std::size_t max_;
    std::string pending_;
};

// Replaces every occurrence of the secrets (the access token, the hand-off code) in a byte stream
// by "<redacted>". It runs before the stream is cut into lines: a long line is cut at a fixed
// size, and a secret redacted piece by piece would reach the page in two readable halves. A tail
// that could still grow into a secret waits for the next bytes; where a line or the stream ends
// instead, a tail that is at least half of a secret is redacted too. Secrets shorter than 8 bytes
// are left, as they would match ordinary words.
class SecretRedactor {
public:
    explicit SecretRedactor(std::vector<std::string> secrets);

    // The redacted bytes of everything fed so far, but for the tail held back.
    std::string feed(std::string_view bytes);
    // The tail held back, once the stream has ended.
    std::string finish();

private:
    std::size_t held_tail(std::string_view text) const;
    void append_ending_lines(std::string& out, std::string_view text) const;
    std::size_t long_prefix_at_end(std::string_view text) const;

    std::vector<std::string> secrets_;
    std::string held_;
};

// The page's text of one raw line: invalid UTF-8 replaced, trailing line feeds and carriage
// returns removed.
std::string game_line_text(std::string_view raw);

// The lines of one instance on their way from the readers to the forwarder. Several senders, one
// receiver; it closes when every sender is gone, and the receiver still gets what was queued.
// Senders wait while the queue is full, so a page that falls behind slows the pipe down rather
// than filling memory; once the receiver has gone, sends fail and the line is dropped.
class GameLineChannel {
public:
    static constexpr std::size_t kCapacity = 1200;

    explicit GameLineChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

    // A sending half; the channel closes when the last one is released or destroyed.
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<GameLineChannel> channel);
        Sender(const Sender& other);
        Sender& operator=(const Sender&) = delete;
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender&& other) noexcept;
        ~Sender() { release(); }

        // False when the receiver has gone (the line is dropped).
        boost::asio::awaitable<bool> send(GameLogLine line);
        void release();

    private:
        std::shared_ptr<GameLineChannel> channel_;
    };

    // Up to `max` queued lines, waiting for the first; empty once the channel is closed and
    // drained. With a deadline, empty also when nothing arrived by then (`closed()` tells apart).
    boost::asio::awaitable<std::vector<GameLogLine>> receive(std::size_t max);
    boost::asio::awaitable<std::vector<GameLogLine>> receive_until(std::size_t max,
                                                                   std::chrono::steady_clock::time_point deadline);
    bool closed_and_drained() const;
    // The receiver stops listening: waiting senders wake and every later send fails.
    void close_receiver();

private:
    using Wakeup = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    std::vector<GameLogLine> take(std::size_t max);
    void sender_added();
    void sender_gone();
    void wake_receiver();

    std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<GameLogLine> lines_;
    std::size_t senders_ = 0;
    bool receiver_gone_ = false;
    std::shared_ptr<Wakeup> receiver_wakeup_;
    std::vector<std::shared_ptr<Wakeup>> waiting_senders_;
};

}  // namespace vorn
