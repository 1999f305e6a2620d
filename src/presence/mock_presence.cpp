/*
 * Plays the presence service from a list of friends: it reports connecting, then online, and after
 * each undisturbed period changes one random friend's status. Its messages have the shape of the
 * service's and go through handle_ws_event, so reading and delivery are the same as for a real
 * connection. The loop runs until the outgoing channel closes or the task is cancelled.
 */
#include "presence/mock_presence.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/mock/mock_backend.h"
#include "api/mock/mock_json.h"

namespace vorn {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::array<std::string_view, 4> kMockStatuses = {"online", "in_game", "away", "offline"};

}  // namespace

boost::asio::awaitable<void> mock_presence_task(PresenceContext app, PresenceReceiver outgoing) {
    // Fixtures without a friends array give an empty list, so the connection still comes online
    // but no events follow.
    const Json& friends = json_member(load_fixtures(), "friends");
    Json list = friends.is_array() ? friends : Json::array();
    auto task = mock_presence_task(std::move(app), std::move(outgoing), std::move(list));
    co_await std::move(task);
}

boost::asio::awaitable<void> mock_presence_task(PresenceContext app, PresenceReceiver outgoing, Json friends) {
    emit_friends_connection(app, FriendsConnection{"connecting", std::nullopt});
    co_await app.clock->sleep(kMockPresenceConnectDelay);
    emit_friends_connection(app, FriendsConnection{"online", std::nullopt});

    if (!friends.is_array()) friends = Json::array();
    std::uint64_t ticks = 0;
    for (;;) {
        // A presence message of the launcher starts the period over; nobody hears it.
        auto race = app.clock->sleep(kMockPresencePeriod) ||
                    outgoing->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) {
            // Index 1 means the receive won the race; its first element is the error code, set
            // when no message came.
            if (std::get<0>(std::get<1>(outcome))) co_return;  // closed (or cancelled)
            continue;
        }
        ++ticks;
        // Must come before the draw below: with no friends, size() - 1 would wrap round to a huge
        // number.
        if (friends.empty()) continue;

        const std::size_t index = app.uniform(friends.size() - 1);
        const std::string_view status = kMockStatuses[app.uniform(kMockStatuses.size() - 1)];
        const Json& chosen = friends[index];
        Json presence{{"type", "presence"}, {"user_id", json_member(chosen, "id")}, {"status", status}};
        // Only friends at even positions name a server: in_game at index 2 carries one, at index 3
        // none, so both forms occur.
        if (status == "in_game" && index % 2 == 0) presence["server"] = kMockPresenceServer;
        handle_ws_event(app, presence);

        // Equality with a counter that only grows makes the invite come once. Undisturbed, that is
        // 0.4 + 2 × 9 = 18.4 seconds after the start.
        if (ticks == kMockInviteTick) {
            Json invite{{"type", "invite"},
                        {"from", {{"user_id", json_member(chosen, "id")},
                                  {"display_name", json_member(chosen, "display_name")}}},
                        {"server", kMockPresenceServer}};
            handle_ws_event(app, invite);
        }
    }
}

}  // namespace vorn
