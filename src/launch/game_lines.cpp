#include "launch/game_lines.h"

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
constexpr std::string_view kLineEnds = "\r\n";
constexpr std::size_t kMinRedactedSecretBytes = 8;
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
    for (auto& secret : secrets) {
        if (secret.size() >= kMinRedactedSecretBytes) secrets_.push_back(std::move(secret));
    }
}

std::string SecretRedactor::feed(std::string_view bytes) {
    if (secrets_.empty()) return std::string(bytes);
    std::string text = std::exchange(held_, {});
    text.append(bytes);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        // The secret that starts first, the longest of those that start there.
        std::size_t at = std::string::npos;
        std::size_t length = 0;
        for (const auto& secret : secrets_) {
            const std::size_t found = text.find(secret, from);
            if (found < at || (found == at && found != std::string::npos && secret.size() > length)) {
                at = found;
                length = secret.size();
            }
        }
        if (at == std::string::npos) break;
        append_ending_lines(out, std::string_view(text).substr(from, at - from));
        out.append(kRedacted);
        from = at + length;
    }
    const std::size_t held = held_tail(std::string_view(text).substr(from));
    append_ending_lines(out, std::string_view(text).substr(from, text.size() - from - held));
    held_.assign(text, text.size() - held, held);
    return out;
}

std::string SecretRedactor::finish() {
    std::string tail = std::exchange(held_, {});
    const std::size_t cut = long_prefix_at_end(tail);
    if (cut == 0) return tail;
    tail.resize(tail.size() - cut);
    tail.append(kRedacted);
    return tail;
}

// Text that holds no whole secret. A line that ends in a long beginning of one, before its line
// feed or a carriage return, gets it redacted: that beginning can no longer grow into the secret,
// and a game printing all but the token's last few characters gives the token away all the same.
void SecretRedactor::append_ending_lines(std::string& out, std::string_view text) const {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of(kLineEnds, start);
        if (end == std::string_view::npos) break;
        const std::size_t cut = long_prefix_at_end(text.substr(start, end - start));
        out.append(text.substr(start, end - start - cut));
        if (cut > 0) out.append(kRedacted);
        out.push_back(text[end]);
        start = end + 1;
    }
    out.append(text.substr(start));
}

// The length of the longest end of `text` that is at least half of a secret's beginning without
// being all of it; 0 when there is none.
std::size_t SecretRedactor::long_prefix_at_end(std::string_view text) const {
    std::size_t longest = 0;
    for (const auto& secret : secrets_) {
        for (std::size_t n = std::min(text.size(), secret.size() - 1); n > longest && 2 * n >= secret.size(); --n) {
            if (text.ends_with(std::string_view(secret).substr(0, n))) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

// The length of the longest end of `text` that begins a secret without being all of it.
std::size_t SecretRedactor::held_tail(std::string_view text) const {
    std::size_t longest = 0;
    for (const auto& secret : secrets_) {
        for (std::size_t n = std::min(text.size(), secret.size() - 1); n > longest; --n) {
            const std::string_view end = text.substr(text.size() - n);
            if (end.front() == secret.front() && end == std::string_view(secret).substr(0, n)) {
                longest = n;
                break;
            }
        }
    }
    return longest;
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
