#pragma once

// The channel of presence messages from the rest of the launcher to the running presence task.
// Sending never waits; the task learns that nobody will send any more when the sender goes.

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace vorn {

using PresenceChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// Presence messages are a few dozen bytes and replace one another; a task that has fallen this
// far behind loses the oldest news first, and the stored last presence is sent again on reconnect.
inline constexpr std::size_t kPresenceOutboxCapacity = 256;

class PresenceSender {
public:
    explicit PresenceSender(std::shared_ptr<PresenceChannel> channel) : channel_(std::move(channel)) {}
    ~PresenceSender() { channel_->close(); }
    PresenceSender(const PresenceSender&) = delete;
    PresenceSender& operator=(const PresenceSender&) = delete;

    // Dropped without notice when the task has already ended. A full channel gives up its oldest
    // message to make room; a failed send leaves `text` as it was, so it can be tried again.
    void send(std::string text) {
        while (!channel_->try_send(boost::system::error_code{}, text)) {
            if (!channel_->is_open()) return;
            (void)channel_->try_receive([](boost::system::error_code, std::string) {});
        }
    }

private:
    std::shared_ptr<PresenceChannel> channel_;
};

using PresenceReceiver = std::shared_ptr<PresenceChannel>;

inline std::pair<std::unique_ptr<PresenceSender>, PresenceReceiver> make_presence_outbox(
    boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<PresenceChannel>(std::move(executor), kPresenceOutboxCapacity);
    return {std::make_unique<PresenceSender>(channel), channel};
}

}  // namespace vorn
