/*
 * Runs at most one current presence task, held as a sender and abort pair under connection_lock.
 * Starting aborts the old pair, spawns a mock or real task on a new outbox, stores the new pair
 * and then queues the first status. Status messages go both to the stored last presence and, while
 * a pair is held, into its outbox.
 */
#include "presence/presence_handle.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_state.h"
#include "presence/mock_presence.h"

namespace vorn {

namespace {

// Gives a task that returns nothing a success Result, so that race_cancel has a value to race
// against the abort.
boost::asio::awaitable<Result<void>> until_done(boost::asio::awaitable<void> task) {
    co_await std::move(task);
    co_return Result<void>{};
}

// The task ends by itself or when its abort signal fires, whichever comes first. It keeps the
// state it works on alive for as long as it runs.
void spawn_abortable(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                     std::shared_ptr<CancelSignal> abort, std::shared_ptr<AppState> keep_alive) {
    // Captures nothing, because the closure is gone before the coroutine finishes; whatever must
    // outlive this call is a parameter and so lives in the coroutine frame.
    auto body = [](boost::asio::awaitable<void> task, std::shared_ptr<CancelSignal> abort,
                   std::shared_ptr<AppState>) -> boost::asio::awaitable<void> {
        auto wrapped = until_done(std::move(task));
        auto raced = race_cancel(std::move(wrapped), *abort);
        (void)co_await std::move(raced);
    };
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          body(std::move(task), std::move(abort), std::move(keep_alive)), boost::asio::detached);
}

}  // namespace

void start_presence(AppState& st) {
    PresenceHandle& presence = st.presence;
    // Without an api the call changes nothing: a task already running is not stopped either.
    if (!st.api) return;
    auto keep_alive = st.weak_from_this().lock();
    const std::string ws_url = st.env.ws_url;
    const bool share = st.settings ? st.settings->snapshot().share_server_address : false;
    stop_presence(presence);
    presence.share_server->store(share);

    auto [sender, receiver] = make_presence_outbox(st.executor);
    auto abort = std::make_shared<CancelSignal>();
    PresenceContext context = presence.context;
    context.abort = abort;
    if (st.api->mock_mode.load()) {
        spawn_abortable(st.executor, mock_presence_task(std::move(context), std::move(receiver)), abort,
                        std::move(keep_alive));
    } else {
        spawn_abortable(st.executor,
                        presence_connection_loop(std::move(context), ws_url, *st.api, std::move(receiver),
                                                 presence.last_presence),
                        abort, std::move(keep_alive));
    }
    {
        // A pair already here (a start that overlapped this one) goes without an abort: its
        // sender closes its channel, and its task ends at its next look.
        std::lock_guard lock(presence.connection_lock);
        presence.connection = PresenceHandle::Connection{std::move(sender), std::move(abort)};
    }
    // Must follow the storing of the pair, or the message would be kept as the last one but not
    // queued to the new task.
    set_presence(presence, st.games.any_running() ? kPresenceInGame : kPresenceOnline, std::nullopt);
}

void stop_presence(PresenceHandle& presence) {
    std::optional<PresenceHandle::Connection> running;
    {
        std::lock_guard lock(presence.connection_lock);
        // Only the swap happens under the lock. The abort fires after it is released, and the
        // sender closes its channel last, when `running` goes out of scope.
        running.swap(presence.connection);
    }
    if (running) running->abort->fire();
}

void set_presence(PresenceHandle& presence, std::string_view status, std::optional<std::string> server) {
    // With sharing off, a given server goes out as null, and the stored message holds null too.
    if (!presence.share_server->load()) server.reset();
    std::string message = presence_message(status, server);
    {
        std::lock_guard lock(presence.last_presence->lock);
        // Copied, since the text is moved into the outbox below; it is stored even when no task
        // runs.
        presence.last_presence->message = message;
    }
    std::lock_guard lock(presence.connection_lock);
    if (presence.connection) presence.connection->sender->send(std::move(message));
}

bool presence_running(PresenceHandle& presence) {
    std::lock_guard lock(presence.connection_lock);
    return presence.connection.has_value();
}

bool page_presence_status(std::string_view status) { return status == kPresenceOnline || status == kPresenceAway; }

}  // namespace vorn
