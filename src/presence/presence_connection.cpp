#include "presence/presence_connection.h"

#include <algorithm>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "api/session.h"
#include "api/typed_requests.h"
#include "fsutil/time.h"
#include "presence/friend_events.h"
#include "runtime/timeout.h"

namespace vorn {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using boost::system::error_code;
using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kAsTuple = boost::asio::as_tuple(use_awaitable);
constexpr std::string_view kMePath = "/me";
constexpr std::string_view kBearerPrefix = "Bearer ";
// Frames read ahead of the turns that handle them.
constexpr std::size_t kTurnQueueCapacity = 64;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Endpoint {
    bool tls = false;
    std::string host;         // for name resolution and the certificate check
    std::string port;
    std::string host_header;  // the authority without user information
    std::string target;       // path and query
};

std::optional<Endpoint> parse_ws_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    const auto& u = *parsed;
    Endpoint ep;
    if (u.scheme_id() == boost::urls::scheme::wss) {
        ep.tls = true;
    } else if (u.scheme_id() != boost::urls::scheme::ws) {
        return std::nullopt;
    }
    if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
    ep.host = std::string(u.encoded_host_address());
    ep.port = u.has_port() ? std::string(u.port()) : std::string(ep.tls ? "443" : "80");
    ep.host_header = std::string(u.encoded_host_and_port());
    ep.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query()) ep.target += "?" + std::string(u.encoded_query());
    return ep;
}

// Header values may not break the request apart or carry control bytes.
bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

// What a reader or the outgoing channel hands to the session turns. Closing comes as soon as the
// service's Close frame is read; Ended only once the reader is done, which after a Close means
// once the service has ended TCP.
struct TurnItem {
    enum class Kind { Text, Activity, Closing, Ended, Outgoing, OutboxClosed };
    Kind kind = Kind::Activity;
    std::string text;
    std::uint16_t close_code = 0;
};

using TurnChannel = boost::asio::experimental::channel<void(error_code, TurnItem)>;

enum class Next { Wait, SessionCheck, EndTask };

std::string now_text() { return format_utc_iso8601(unix_now()); }

bool aborted(const PresenceContext& app) { return app.abort && app.abort->fired(); }

// Waits until cancelled; keeps a finished feeder from ending the race before its last item is
// handled.
awaitable<void> park() {
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                      boost::asio::steady_timer::time_point::max());
    (void)co_await forever.async_wait(kAsTuple);
}

template <typename Socket>
awaitable<void> read_frames(Socket& ws, TurnChannel& turns) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, bytes] = co_await ws.async_read(buffer, kAsTuple);
        (void)bytes;
        TurnItem item;
        if (ec) {
            item.kind = TurnItem::Kind::Ended;
            if (ec == websocket::error::closed) item.close_code = ws.reason().code;
        } else if (ws.got_text()) {
            item.kind = TurnItem::Kind::Text;
            item.text = beast::buffers_to_string(buffer.data());
        }
        buffer.consume(buffer.size());
        const bool ended = item.kind == TurnItem::Kind::Ended;
        auto [send_ec] = co_await turns.async_send(error_code{}, std::move(item), kAsTuple);
        if (send_ec || ended) break;
    }
    co_await park();
}

awaitable<void> forward_outgoing(PresenceChannel& outbox, TurnChannel& turns) {
    for (;;) {
        auto [ec, text] = co_await outbox.async_receive(kAsTuple);
        TurnItem item;
        if (ec == boost::asio::experimental::error::channel_closed) {
            item.kind = TurnItem::Kind::OutboxClosed;
        } else if (ec) {
            co_return;
        } else {
            item.kind = TurnItem::Kind::Outgoing;
            item.text = std::move(text);
        }
        const bool closed = item.kind == TurnItem::Kind::OutboxClosed;
        auto [send_ec] = co_await turns.async_send(error_code{}, std::move(item), kAsTuple);
        if (send_ec || closed) break;
    }
    co_await park();
}

template <typename Socket>
awaitable<bool> send_text(Socket& ws, const std::string& text) {
    ws.text(true);
    auto [ec, bytes] = co_await ws.async_write(boost::asio::buffer(text), kAsTuple);
    (void)bytes;
    co_return !ec;
}

// A revoked session ends the task here; every other event goes to the notification and the page.
bool revoked(const WsEvent& event) { return std::holds_alternative<WsEvent::SessionRevoked>(event.kind); }

void deliver_event(const PresenceContext& app, WsEvent event) {
    if (aborted(app)) return;
    if (app.show_toast) app.show_toast(event);
    const std::string now = now_text();
    for (const Json& payload : ws_event_to_ui_events(std::move(event), now)) emit_friends_event(app, payload);
}

// Takes the turns' items until the reader has ended; true when the outgoing channel closes first.
awaitable<bool> until_reader_ended(TurnChannel& turns) {
    for (;;) {
        auto [ec, item] = co_await turns.async_receive(kAsTuple);
        if (ec || item.kind == TurnItem::Kind::Ended) co_return false;
        if (item.kind == TurnItem::Kind::OutboxClosed) co_return true;
    }
}

// The service has sent its Close: Beast answers it and waits for the service to end TCP, which a
// service may never do. The connection is left when TCP ends or the close limit passes, whichever
// comes first; messages queued meanwhile go unsent (the stored presence goes after the next connect).
awaitable<Next> leave_after_close(const PresenceContext& app, TurnChannel& turns, std::uint16_t close_code) {
    auto race = until_reader_ended(turns) || sleep_for(app.close_limit);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0 && std::get<0>(outcome)) co_return Next::EndTask;
    co_return close_code == kCloseCodeSessionCheck ? Next::SessionCheck : Next::Wait;
}

template <typename Socket>
awaitable<Next> take_turns(const PresenceContext& app, ApiClient& api, Socket& ws, TurnChannel& turns) {
    for (;;) {
        auto race = turns.async_receive(kAsTuple) || app.clock->sleep(kPresenceIdlePing);
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) {
            const std::string ping(kPresencePing);
            if (!co_await send_text(ws, ping)) co_return Next::Wait;
            continue;
        }
        auto [ec, item] = std::get<0>(std::move(outcome));
        if (ec) co_return Next::Wait;
        switch (item.kind) {
            case TurnItem::Kind::Activity:
                break;
            case TurnItem::Kind::Closing:
                co_return co_await leave_after_close(app, turns, item.close_code);
            case TurnItem::Kind::Ended:
                co_return item.close_code == kCloseCodeSessionCheck ? Next::SessionCheck : Next::Wait;
            case TurnItem::Kind::OutboxClosed:
                co_return Next::EndTask;
            case TurnItem::Kind::Outgoing:
                if (!co_await send_text(ws, item.text)) co_return Next::Wait;
                break;
            case TurnItem::Kind::Text: {
                auto event = read_ws_event(item.text);
                if (!event) break;
                if (revoked(*event)) {
                    // The connection goes without a Close frame: the service has already ended it.
                    auto forget = store_session(api, std::nullopt);
                    (void)co_await std::move(forget);
                    if (!aborted(app)) emit_signed_out(app.events);
                    emit_friends_connection(app, FriendsConnection{"offline", std::nullopt});
                    co_return Next::EndTask;
                }
                deliver_event(app, std::move(*event));
                break;
            }
        }
    }
}

// Every way out of the turns leaves the connection, and its TCP goes at once. That also ends a
// read that Beast keeps waiting for the service to end TCP after a Close: that wait does not heed
// cancellation, so the reader would otherwise hold the connection as long as the service does.
template <typename Socket>
awaitable<Next> session_turns(const PresenceContext& app, ApiClient& api, Socket& ws, TurnChannel& turns) {
    auto taking = take_turns(app, api, ws, turns);
    const Next next = co_await std::move(taking);
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    co_return next;
}

enum class Upgrade { Accepted, RefusedSessionCheck };

template <typename Socket>
awaitable<Result<Upgrade>> open_socket(Socket& ws, const Endpoint& ep, const std::string& token,
                                       std::chrono::milliseconds idle_read_limit) {
    try {
        tcp::resolver resolver(co_await boost::asio::this_coro::executor);
        auto addresses = co_await resolver.async_resolve(ep.host, ep.port, use_awaitable);
        co_await beast::get_lowest_layer(ws).async_connect(addresses, use_awaitable);
        if constexpr (std::is_same_v<Socket, TlsSocket>) {
            auto& tls = ws.next_layer();
            if (!SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str()))
                co_return fail(AppError::network("tls: cannot set the server name"));
            tls.set_verify_callback(ssl::host_name_verification(ep.host));
            co_await tls.async_handshake(ssl::stream_base::client, use_awaitable);
        }
        // The opening handshake runs under the attempt's own limit. Once open, a read that gets
        // nothing for the idle-read limit fails, and so does the wait for the service to end TCP
        // after its Close. Beast's own pings stay off: the idle ping of the turns is the protocol's.
        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), idle_read_limit, false});
        ws.read_message_max(kPresenceMaxMessageBytes);
        std::string authorization = std::string(kBearerPrefix) + token;
        // The upgrade carries exactly the handshake's own headers and the bearer token.
        ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
            request.set(beast::http::field::authorization, authorization);
        }));
        websocket::response_type response;
        auto [ec] = co_await ws.async_handshake(response, ep.host_header, ep.target, kAsTuple);
        if (!ec) co_return Upgrade::Accepted;
        if (ec == websocket::error::upgrade_declined && response.result_int() == kUpgradeStatusSessionCheck)
            co_return Upgrade::RefusedSessionCheck;
        co_return fail(AppError::network(ec.message()));
    } catch (const boost::system::system_error& error) {
        co_return fail(AppError::network(error.code().message()));
    }
}

Result<std::shared_ptr<ssl::context>> tls_context(const PresenceContext& app) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_verify_mode(ssl::verify_peer, ec);
    if (!ec) context->set_default_verify_paths(ec);
#ifdef VORN_TEST_HOOKS
    if (!ec && !app.test_ca_file.empty()) context->load_verify_file(app.test_ca_file, ec);
#else
    (void)app;
#endif
    if (ec) return fail(AppError::network(ec.message()));
    return context;
}

template <typename Socket>
awaitable<Next> run_socket(const PresenceContext& app, ApiClient& api, Socket& ws, const Endpoint& ep,
                           const std::string& token, PresenceChannel& outgoing, LastPresence& last_presence,
                           std::uint64_t& delay_secs) {
    auto opening = open_socket(ws, ep, token, app.idle_read_limit);
    auto timed = with_timeout(std::move(opening), app.connect_limit,
                              AppError::network("presence connection timed out"));
    auto opened = co_await std::move(timed);
    if (!opened) co_return Next::Wait;
    if (*opened == Upgrade::RefusedSessionCheck) co_return Next::SessionCheck;

    delay_secs = static_cast<std::uint64_t>(kPresenceFirstDelay.count());
    emit_friends_connection(app, FriendsConnection{"online", std::nullopt});

    std::optional<std::string> stored;
    {
        std::lock_guard lock(last_presence.lock);
        stored = last_presence.message;
    }
    // A failed send shows up as a failed read soon enough.
    if (stored) (void)co_await send_text(ws, *stored);

    TurnChannel turns(co_await boost::asio::this_coro::executor, kTurnQueueCapacity);
    // A notice that is dropped because the turns lag far behind costs nothing: the read still ends
    // after a Close, and its end carries the code.
    ws.control_callback([&turns, &ws](websocket::frame_type kind, beast::string_view) {
        TurnItem item;
        if (kind == websocket::frame_type::close) {
            item.kind = TurnItem::Kind::Closing;
            item.close_code = ws.reason().code;
        }
        (void)turns.try_send(error_code{}, std::move(item));
    });
    auto running = read_frames(ws, turns) || forward_outgoing(outgoing, turns) || session_turns(app, api, ws, turns);
    auto outcome = co_await std::move(running);
    ws.control_callback();
    if (outcome.index() == 2) co_return std::get<2>(outcome);
    co_return Next::Wait;
}

awaitable<Next> attempt(const PresenceContext& app, ApiClient& api, const std::string& ws_url,
                        const std::string& token, PresenceChannel& outgoing, LastPresence& last_presence,
                        std::uint64_t& delay_secs) {
    auto ep = parse_ws_url(ws_url);
    if (!ep || !valid_header_value(token)) co_return Next::Wait;
    auto executor = co_await boost::asio::this_coro::executor;
    if (!ep->tls) {
        PlainSocket ws(executor);
        co_return co_await run_socket(app, api, ws, *ep, token, outgoing, last_presence, delay_secs);
    }
    auto context = tls_context(app);
    if (!context) co_return Next::Wait;
    TlsSocket ws(executor, **context);
    co_return co_await run_socket(app, api, ws, *ep, token, outgoing, last_presence, delay_secs);
}

// Discards whatever is queued until the channel closes; true then.
awaitable<bool> discard_until_closed(PresenceChannel& outgoing) {
    for (;;) {
        auto [ec, text] = co_await outgoing.async_receive(kAsTuple);
        (void)text;
        if (ec == boost::asio::experimental::error::channel_closed) co_return true;
        if (ec) co_return false;
    }
}

// True when the channel closed during the wait.
awaitable<bool> wait_discarding(const PresenceContext& app, PresenceChannel& outgoing,
                                std::chrono::milliseconds duration) {
    auto race = app.clock->sleep(duration) || discard_until_closed(outgoing);
    auto outcome = co_await std::move(race);
    co_return outcome.index() == 1 && std::get<1>(outcome);
}

}  // namespace

void emit_friends_connection(const PresenceContext& app, const FriendsConnection& connection) {
    if (app.events != nullptr && !aborted(app)) app.events->emit(kFriendsConnectionEvent, write_json(connection));
}

void emit_friends_event(const PresenceContext& app, const Json& payload) {
    if (app.events != nullptr && !aborted(app)) app.events->emit(kFriendsEventName, OrderedJson(payload));
}

void handle_ws_event(const PresenceContext& app, const Json& value) {
    auto event = read_ws_event(value);
    if (!event) return;
    deliver_event(app, std::move(*event));
}

std::chrono::milliseconds presence_jitter(std::uint64_t delay_secs, const UniformSource& uniform) {
    const std::uint64_t cap = std::min(delay_secs, kPresenceJitterSecondsCap) * kPresenceJitterPerSecond.count();
    return std::chrono::milliseconds(uniform(cap));
}

awaitable<void> presence_connection_loop(PresenceContext app, std::string ws_url, ApiClient& api,
                                         PresenceReceiver outgoing, std::shared_ptr<LastPresence> last_presence) {
    std::uint64_t delay_secs = static_cast<std::uint64_t>(kPresenceFirstDelay.count());
    for (;;) {
        emit_friends_connection(app, FriendsConnection{"connecting", std::nullopt});
        Next next = Next::Wait;
        auto token = co_await api_access_token(api);
        if (!token && token.error().kind == ErrorKind::Unauthorized) {
            emit_friends_connection(app, FriendsConnection{"offline", std::nullopt});
            co_return;
        }
        if (token) next = co_await attempt(app, api, ws_url, *token, *outgoing, *last_presence, delay_secs);
        if (next == Next::EndTask) co_return;
        if (next == Next::SessionCheck) {
            auto check = api_authed_me(api, HttpMethod::Get, std::string(kMePath));
            auto me = co_await std::move(check);
            if (!me && me.error().kind == ErrorKind::Unauthorized) {
                emit_friends_connection(app, FriendsConnection{"offline", std::nullopt});
                co_return;
            }
        }

        const auto jitter = presence_jitter(delay_secs, app.uniform);
        emit_friends_connection(app, FriendsConnection{"offline", delay_secs});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(delay_secs)) + jitter;
        if (co_await wait_discarding(app, *outgoing, wait)) co_return;
        delay_secs = std::min(delay_secs * kPresenceDelayGrowth, static_cast<std::uint64_t>(kPresenceMaxDelay.count()));
    }
}

}  // namespace vorn
