#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "presence/presence_outbox.h"

namespace vorn {
namespace {

std::vector<std::string> take_queued(PresenceChannel& channel) {
    std::vector<std::string> out;
    while (channel.try_receive([&](boost::system::error_code, std::string text) { out.push_back(std::move(text)); })) {
    }
    return out;
}

TEST(PresenceOutbox, AFullOutboxLetsTheOldestMessagesGo) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_presence_outbox(io.get_executor());
    const std::size_t sent = kPresenceOutboxCapacity + 2;
    for (std::size_t i = 0; i < sent; ++i) sender->send(std::to_string(i));

    const auto queued = take_queued(*receiver);
    ASSERT_EQ(queued.size(), kPresenceOutboxCapacity);
    for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], std::to_string(i + 2)) << i;

    // Room again: nothing more is lost.
    sender->send("next");
    EXPECT_EQ(take_queued(*receiver), std::vector<std::string>{"next"});
}

// Would never return if a send went on making room in a channel that takes nothing any more.
TEST(PresenceOutbox, ASendToAClosedFullOutboxGivesUp) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_presence_outbox(io.get_executor());
    for (std::size_t i = 0; i < kPresenceOutboxCapacity; ++i) sender->send("queued");
    receiver->close();
    sender->send("late");
}

}  // namespace
}  // namespace vorn
