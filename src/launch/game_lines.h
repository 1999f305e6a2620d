#pragma once

#include <cstddef>
#include <cstdint>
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
#include "launch/secret_pieces.h"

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
// by "<redacted>", and every run of bytes that is a piece of a secret (its beginning, its end or
// anything between) and at least half of it or 16 bytes long, wherever the run ends: a game
// printing all but a few characters of the token, the token cut short in quotes, or the token
// wrapped into lines of 80 columns gives it away all the same. Runs that overlap make one
// "<redacted>". It runs before the stream is cut into lines: a long line is cut at a fixed size,
// and a secret redacted piece by piece would reach the page in two readable halves. An end of the
// bytes read that could still grow into such a run waits for the next bytes, so no more than the
// longest secret is held back, and the output is the same however the stream is split. Secrets
// shorter than 8 bytes are left, as they would match ordinary words.
class SecretRedactor {
public:
    explicit SecretRedactor(std::vector<std::string> secrets);

    // The redacted bytes of everything fed so far, but for the tail held back.
    std::string feed(std::string_view bytes);
    // The tail held back, once the stream has ended.
    std::string finish();

private:
    // A stretch of the stream, by offsets from its start, that goes out as one "<redacted>".
    struct Stretch {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    void piece_ended(const SecretPieces& secret, std::size_t length, std::uint64_t end);
    std::string give_out(std::uint64_t until);

    std::vector<SecretPieces> secrets_;
    // The bytes from offset `held_from_` on, not given out yet.
    std::string held_;
    std::uint64_t held_from_ = 0;
    // The end of the stretch whose "<redacted>" went out last; a run reaching into it extends it.
    std::uint64_t redacted_until_ = 0;
    // Stretches not reached yet, in order, none overlapping another. A read of many short runs
    // adds a stretch at the back for each and gives them out from the front.
    std::deque<Stretch> stretches_;
};

// The page's text of one raw line: invalid UTF-8 replaced, trailing line feeds and carriage
// returns removed.
std::string game_line_text(std::string_view raw);

// The lines of one instance on their way from the readers to the forwarder. Several senders, one
// receiver; it closes when every sender is gone, and the receiver still gets what was queued.
// Senders of the game's output wait while the queue is full, so a page that falls behind slows the
// pipe down rather than filling memory; once the receiver has gone, sends fail and the line is
// dropped. The launcher's own lines never wait (`put`): they are few, and they may come before
// anything drains the queue.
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
        // Queued at once, full or not; false when the receiver has gone.
        bool put(GameLogLine line);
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
