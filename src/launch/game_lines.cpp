#include "launch/game_lines.h"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fsutil/unicode_text.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kRedacted = "<redacted>";
constexpr std::size_t kMinRedactedSecretBytes = 8;
// A run of this many bytes of a long random secret does not turn up in other text by chance, so
// it goes even when it is less than half of the secret: a token the game prints wrapped at 80
// columns then shows no line of itself.
constexpr std::size_t kRedactedRunBytesEnough = 16;
constexpr std::size_t kMaxUtf8Bytes = 4;

// The length of the longest prefix of `text` that does not end inside a UTF-8 character.
std::size_t utf8_safe_cut(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= kMaxUtf8Bytes && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        return length > back && back < n ? n - back : n;
    }
    return n;
}

// The shortest run of a secret of `secret_size` bytes that goes: half of it, or
// kRedactedRunBytesEnough when that is less.
std::size_t shortest_redacted_run(std::size_t secret_size) {
    return std::min((secret_size + 1) / 2, kRedactedRunBytesEnough);
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    while (!bytes.empty()) {
        if (pending_.size() >= max_) {
            // A full line: a line feed right behind it still ends it, anything else goes on as the
            // next line.
            if (bytes.front() == '\n') {
                pending_.push_back('\n');
                bytes.remove_prefix(1);
                lines.push_back(std::exchange(pending_, {}));
                continue;
            }
            const std::size_t at = utf8_safe_cut(pending_);
            lines.push_back(pending_.substr(0, at));
            pending_.erase(0, at);
            continue;
        }
        const std::size_t room = max_ - pending_.size();
        const std::size_t newline = bytes.substr(0, room).find('\n');
        if (newline != std::string_view::npos) {
            pending_.append(bytes.substr(0, newline + 1));
            bytes.remove_prefix(newline + 1);
            lines.push_back(std::exchange(pending_, {}));
            continue;
        }
        const std::size_t taken = std::min(room, bytes.size());
        pending_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
}

std::optional<std::string> LineSplitter::finish() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

SecretRedactor::SecretRedactor(std::vector<std::string> secrets) {
    for (const auto& secret : secrets) {
        if (secret.size() >= kMinRedactedSecretBytes) secrets_.emplace_back(secret);
    }
}

std::string SecretRedactor::feed(std::string_view bytes) {
    if (secrets_.empty()) return std::string(bytes);
    std::uint64_t offset = held_from_ + held_.size();
    held_.append(bytes);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        for (auto& secret : secrets_) {
            const std::size_t before = secret.current();
            if (secret.read(byte) != before + 1) piece_ended(secret, before, offset);
        }
        ++offset;
    }
    // A run that reaches the end of what was read may grow yet: its bytes wait.
    std::size_t open = 0;
    for (const auto& secret : secrets_) open = std::max(open, secret.current());
    return give_out(offset - open);
}

std::string SecretRedactor::finish() {
    const std::uint64_t end = held_from_ + held_.size();
    for (const auto& secret : secrets_) piece_ended(secret, secret.current(), end);
    return give_out(end);
}

// The piece of `secret` of `length` bytes that ended right before `end` can grow no more; when it
// is long enough, its bytes go.
void SecretRedactor::piece_ended(const SecretPieces& secret, std::size_t length, std::uint64_t end) {
    if (length == 0 || length < shortest_redacted_run(secret.secret_size())) return;
    Stretch run{end - length, end};
    if (run.begin < redacted_until_) {
        redacted_until_ = std::max(redacted_until_, run.end);
        while (!stretches_.empty() && stretches_.front().begin < redacted_until_) {
            redacted_until_ = std::max(redacted_until_, stretches_.front().end);
            stretches_.pop_front();
        }
        return;
    }
    // Every run ends where the stream has got to, so it reaches at least as far as each stretch
    // held: it takes in the last ones it overlaps (runs of different secrets, or of one secret
    // that repeats itself), and the stretches stay in order.
    while (!stretches_.empty() && stretches_.back().end > run.begin) {
        run.begin = std::min(run.begin, stretches_.back().begin);
        stretches_.pop_back();
    }
    stretches_.push_back(run);
}

// The bytes before offset `until`, with each stretch that begins there as one "<redacted>".
std::string SecretRedactor::give_out(std::uint64_t until) {
    std::string out;
    std::uint64_t at = held_from_;
    while (at < until) {
        if (at < redacted_until_) {
            at = std::min(redacted_until_, until);
        } else if (!stretches_.empty() && stretches_.front().begin < until) {
            const Stretch next = stretches_.front();
            stretches_.pop_front();
            out.append(held_, at - held_from_, next.begin - at);
            out.append(kRedacted);
            redacted_until_ = next.end;
            at = next.begin;
        } else {
            out.append(held_, at - held_from_, until - at);
            at = until;
        }
    }
    held_.erase(0, at - held_from_);
    held_from_ = at;
    return out;
}

std::string game_line_text(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    return utf8_lossy(raw);
}

GameLineChannel::Sender::Sender(std::shared_ptr<GameLineChannel> channel) : channel_(std::move(channel)) {
    if (channel_) channel_->sender_added();
}

GameLineChannel::Sender::Sender(const Sender& other) : channel_(other.channel_) {
    if (channel_) channel_->sender_added();
}

GameLineChannel::Sender& GameLineChannel::Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void GameLineChannel::Sender::release() {
    if (auto channel = std::exchange(channel_, nullptr)) channel->sender_gone();
}

asio::awaitable<bool> GameLineChannel::Sender::send(GameLogLine line) {
    if (!channel_) co_return false;
    GameLineChannel& ch = *channel_;
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Wakeup> wakeup;
    while (true) {
        {
            std::lock_guard guard(ch.lock_);
            if (ch.receiver_gone_) co_return false;
            if (ch.lines_.size() < ch.capacity_) {
                ch.lines_.push_back(std::move(line));
                break;
            }
            if (!wakeup) wakeup = std::make_shared<Wakeup>(executor, 1);
            ch.waiting_senders_.push_back(wakeup);
        }
        boost::system::error_code ec;
        co_await wakeup->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    }
    ch.wake_receiver();
    co_return true;
}

bool GameLineChannel::Sender::put(GameLogLine line) {
    if (!channel_) return false;
    {
        std::lock_guard guard(channel_->lock_);
        if (channel_->receiver_gone_) return false;
        channel_->lines_.push_back(std::move(line));
    }
    channel_->wake_receiver();
    return true;
}

void GameLineChannel::sender_added() {
    std::lock_guard guard(lock_);
    ++senders_;
}

void GameLineChannel::sender_gone() {
    {
        std::lock_guard guard(lock_);
        --senders_;
    }
    wake_receiver();
}

void GameLineChannel::wake_receiver() {
    std::shared_ptr<Wakeup> wakeup;
    {
        std::lock_guard guard(lock_);
        wakeup = receiver_wakeup_;
    }
    if (wakeup) wakeup->try_send(boost::system::error_code{});
}

std::vector<GameLogLine> GameLineChannel::take(std::size_t max) {
    std::vector<GameLogLine> out;
    std::vector<std::shared_ptr<Wakeup>> senders;
    {
        std::lock_guard guard(lock_);
        while (!lines_.empty() && out.size() < max) {
            out.push_back(std::move(lines_.front()));
            lines_.pop_front();
        }
        if (!out.empty()) senders.swap(waiting_senders_);
    }
    for (auto& s : senders) s->try_send(boost::system::error_code{});
    return out;
}

bool GameLineChannel::closed_and_drained() const {
    std::lock_guard guard(lock_);
    return senders_ == 0 && lines_.empty();
}

void GameLineChannel::close_receiver() {
    std::vector<std::shared_ptr<Wakeup>> senders;
    {
        std::lock_guard guard(lock_);
        receiver_gone_ = true;
        lines_.clear();
        senders.swap(waiting_senders_);
    }
    for (auto& s : senders) s->try_send(boost::system::error_code{});
}

asio::awaitable<std::vector<GameLogLine>> GameLineChannel::receive(std::size_t max) {
    return receive_until(max, std::chrono::steady_clock::time_point::max());
}

asio::awaitable<std::vector<GameLogLine>> GameLineChannel::receive_until(std::size_t max,
                                                                         std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    {
        std::lock_guard guard(lock_);
        if (!receiver_wakeup_) receiver_wakeup_ = std::make_shared<Wakeup>(executor, 1);
    }
    std::optional<asio::steady_timer> timer;
    if (deadline != std::chrono::steady_clock::time_point::max()) timer.emplace(executor, deadline);
    while (true) {
        auto lines = take(max);
        if (!lines.empty()) co_return lines;
        if (closed_and_drained()) co_return lines;
        boost::system::error_code ec;
        if (!timer) {
            co_await receiver_wakeup_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return lines;
        boost::system::error_code timer_ec;
        auto woken = co_await (receiver_wakeup_->async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
                               timer->async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
        if (woken.index() == 1) co_return take(max);
    }
}

}  // namespace vorn
