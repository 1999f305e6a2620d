/*
 * Answers HTTP requests on the loopback interface with the embedded page and its bridge script,
 * and turns an upgrade request that carries the run's token into a WebSocket session. Network
 * handlers run on one thread that the server owns; a connection stays plain HTTP, one request
 * after another, until it upgrades. From then on the session reads JSON messages, hands them to
 * the caller's handlers and queues the replies. Replies and events may come from other threads, so
 * they are posted to the session's executor before they touch its queue.
 */
#include "host/rig_server.h"
#include "host/reply_message.h"

#include <sodium.h>

#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>

#include "app/embedded_assets.h"
#include "fsutil/secure_random.h"
#include "json/json_doc.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kTokenBytes = 24;
constexpr std::string_view kRigScriptPath = "/__vorn_rig.js";
// The bridge script spells this path out again, so the two must change together.
constexpr std::string_view kSocketPath = "/__vorn_ws";
constexpr std::string_view kIndexPath = "/index.html";

// The page side of the rig: the same interface as the launcher window's bridge, over a WebSocket.
constexpr std::string_view kRigScript = R"JS((() => {
  "use strict";
  const token = new URLSearchParams(location.hash.slice(1)).get("vorn-token") || "";
  const socket = new WebSocket(`ws://${location.host}/__vorn_ws?token=${encodeURIComponent(token)}`);
  const pending = new Map();
  const queue = [];
  let nextId = 1;
  let eventHandler = null;
  const heldEvents = [];
  let dropHandler = null;
  const send = (message) => {
    const text = JSON.stringify(message);
    if (socket.readyState === WebSocket.OPEN) socket.send(text); else queue.push(text);
  };
  socket.addEventListener("open", () => { for (const text of queue.splice(0)) socket.send(text); });
  socket.addEventListener("close", () => {
    for (const { reject } of pending.values()) reject("The test host closed the connection");
    pending.clear();
  });
  socket.addEventListener("message", (e) => {
    const message = JSON.parse(e.data);
    if (message.event !== undefined) {
      if (eventHandler) eventHandler(message.event, message.payload); else heldEvents.push(message);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value); else call.reject(message.value);
  });
  const request = (body) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    send({ id, ...body });
  });
  Object.defineProperty(window, "__VORN_IPC__", {
    value: Object.freeze({
      invoke: (cmd, args) => request({ cmd, args: args === undefined ? {} : args }),
      shell: (op, args) => request({ op, args: args === undefined ? {} : args }),
      listen: (handler) => {
        eventHandler = handler;
        for (const m of heldEvents.splice(0)) handler(m.event, m.payload);
      },
      onFileDrop: (handler) => { dropHandler = handler; },
    }),
    writable: false,
    configurable: false,
  });
  // A browser hands the page no file paths; the rig delivers a drop the way the window shell does.
  Object.defineProperty(window, "__VORN_RIG_DROP__", {
    value: (paths, hovering) => { if (dropHandler) dropHandler(paths, hovering); },
    writable: false,
    configurable: false,
  });
})();
)JS";

// The lengths are compared first because sodium_memcmp reads the same number of bytes from both;
// its running time does not depend on where the contents differ.
bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Takes the first pair whose key matches and returns its text without percent-decoding: for the
// key "token", "/__vorn_ws?token=ab12&x=1" gives "ab12". An absent key gives an empty string.
std::string query_value(std::string_view target, std::string_view key) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        // The size test guards the index after it, and the '=' test keeps "tokens=1" from matching
        // "token".
        if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
            return std::string(pair.substr(key.size() + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

class Server;

// One connected page: messages in, replies and events out through one write queue, one write at a
// time. Nothing is written before its handshake is done: the handshake writes its answer itself.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server& server, websocket::stream<beast::tcp_stream> ws) : server_(server), ws_(std::move(ws)) {}

    void start(http::request<http::string_body> upgrade);
    // Callable from any thread: the queue is touched only on the stream's executor, and the
    // captured pointer keeps the session alive until the post has run.
    void send(std::string text) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox_.push_back(std::move(text));
            // A size of one means that no write was running. With two quick sends the first starts
            // a write; the second makes the size two and waits for that write's completion to pick
            // it up.
            if (self->outbox_.size() == 1) self->write_next();
        });
    }

private:
    void read_next();
    void write_next() {
        ws_.text(true);
        // The text stays at the front until its write completes, because the buffer only points
        // into it; pushing to the back of a deque leaves it in place.
        ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) self->write_next();
        });
    }
    void handle(const std::string& text);

    Server& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
};

class Server final : public RigServer {
public:
    Server(std::uint16_t port, Handlers handlers)
        : handlers_(std::move(handlers)),
          token_(secure_random_hex(kTokenBytes)),
          strand_(asio::make_strand(io_)),
          acceptor_(strand_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
        // The accept is queued before the thread starts, since run() returns at once when it has
        // no work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Server() override {
        // Handlers reach this object through plain pointers and references, so the thread must end
        // before the members are destroyed. stop() does not wait for the queue: messages not yet
        // written may be lost.
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string page_url() const override {
        // The port is read back from the acceptor, so a requested port of 0 shows up as the one
        // the system picked.
        return fmt::format("http://127.0.0.1:{}{}#vorn-token={}", acceptor_.local_endpoint().port(), kIndexPath, token_);
    }

    void broadcast(const std::string& event_json) override {
        std::lock_guard guard(lock_);
        for (auto& weak : sessions_) {
            if (auto s = weak.lock()) s->send(event_json);
        }
    }

    const Handlers& handlers() const { return handlers_; }

    // A session joins the broadcasts once its handshake is done.
    void admit(const std::shared_ptr<Session>& session) {
        std::lock_guard guard(lock_);
        // Sessions that have ended are cleared out here; until then a broadcast merely skips them.
        std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
        sessions_.push_back(session);
    }

private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec) serve(std::move(socket));
            accept();
        });
    }

    void serve(tcp::socket socket) {
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(*stream, *buffer, *request,
                         [this, stream, buffer, request](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             if (websocket::is_upgrade(*request)) {
                                 upgrade(std::move(*stream), std::move(*request));
                             } else {
                                 // The buffer goes along because it may already hold the start of
                                 // the next request on this connection.
                                 respond(stream, buffer, std::move(*request));
                             }
                         });
    }

    void upgrade(beast::tcp_stream stream, http::request<http::string_body> request) {
        std::string_view target(request.target().data(), request.target().size());
        if (!target.starts_with(kSocketPath) || !same_token(query_value(target, "token"), token_)) {
            auto s = std::make_shared<beast::tcp_stream>(std::move(stream));
            auto res = std::make_shared<http::response<http::string_body>>(http::status::forbidden, request.version());
            res->body() = "wrong token";
            res->prepare_payload();
            http::async_write(*s, *res, [s, res](beast::error_code, std::size_t) {});
            return;
        }
        auto session = std::make_shared<Session>(*this, websocket::stream<beast::tcp_stream>(std::move(stream)));
        session->start(std::move(request));
    }

    void respond(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<beast::flat_buffer> buffer,
                 http::request<http::string_body> request) {
        std::string target(request.target());
        std::string path = target.substr(0, target.find_first_of("?#"));
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(request.version());
        res->keep_alive(request.keep_alive());
        if (path == kRigScriptPath) {
            res->result(http::status::ok);
            res->set(http::field::content_type, "text/javascript; charset=utf-8");
            res->body() = std::string(kRigScript);
        } else {
            auto asset = serve_embedded_asset(path);
            res->result(static_cast<http::status>(asset.status));
            res->set(http::field::content_type, asset.mime);
            for (const auto& [name, value] : asset.headers) res->set(name, value);
            res->body() = std::move(asset.body);
            if (asset.mime.starts_with("text/html")) {
                // The rig's bridge must exist before the page's module scripts run.
                auto head = res->body().find("<head>");
                if (head != std::string::npos) {
                    // The 6 is the length of the opening head tag, so the script lands right
                    // behind it. HTML without that exact tag goes out unchanged.
                    res->body().insert(head + 6, fmt::format("<script src=\"{}\"></script>", kRigScriptPath));
                }
            }
        }
        // Sets the length header from the body, so it must come after the script tag is inserted.
        res->prepare_payload();
        http::async_write(*stream, *res, [this, stream, buffer, res](beast::error_code ec, std::size_t) {
            if (ec || !res->keep_alive()) return;
            auto next = std::make_shared<http::request<http::string_body>>();
            // The same stream and buffer serve the next request, which may be the upgrade; the
            // captured pointers keep them alive while the read runs.
            http::async_read(*stream, *buffer, *next, [this, stream, buffer, next](beast::error_code ec2, std::size_t) {
                if (ec2) return;
                if (websocket::is_upgrade(*next)) {
                    upgrade(std::move(*stream), std::move(*next));
                } else {
                    respond(stream, buffer, std::move(*next));
                }
            });
        });
    }

    Handlers handlers_;
    std::string token_;
    // Declared before the strand and the acceptor, which are built on it, so it is constructed
    // before them and destroyed after them.
    asio::io_context io_;
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex lock_;
    // Weak, so that the list does not keep an ended session alive; the session's own pending
    // handlers hold the owning pointers.
    std::vector<std::weak_ptr<Session>> sessions_;
};

void Session::start(http::request<http::string_body> upgrade) {
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->server_.admit(self);
        self->read_next();
    });
}

void Session::read_next() {
    // The pending read holds the session. When it fails no new one starts, and the session goes
    // once the last handler or reply lets go of it.
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        std::string text = beast::buffers_to_string(self->buffer_.data());
        // async_read appends to the buffer, so a message left in it would come back as the start
        // of the next one.
        self->buffer_.consume(self->buffer_.size());
        self->handle(text);
        self->read_next();
    });
}

// Runs on the server's thread. A message with "op" is answered here, even if it also has "cmd";
// otherwise the call handler gets the reply function and may answer later. Text that is not a JSON
// object is dropped without a reply.
void Session::handle(const std::string& text) {
    auto message = parse_json(text);
    if (!message || !message->is_object()) return;
    Json id = message->value("id", Json(nullptr));
    // Owns the session and a copy of the id, so it outlives this message, and replies may go out
    // in another order than the calls came in.
    auto reply = [self = shared_from_this(), id](bool ok, std::string json) {
        self->send(reply_message(id, ok, json));
    };
    if (message->contains("op")) {
        std::string op = (*message)["op"].is_string() ? (*message)["op"].get<std::string>() : "";
        auto answer = server_.handlers().shell_op(op);
        if (answer) {
            reply(true, *answer);
        } else {
            // The refusal is dumped as JSON because reply_message inserts the value as it stands;
            // bare text would break the message.
            reply(false, Json(fmt::format("Shell operation {} is not allowed", op)).dump());
        }
        return;
    }
    std::string cmd = message->contains("cmd") && (*message)["cmd"].is_string() ? (*message)["cmd"].get<std::string>() : "";
    std::string args = call_args_text(text, *message);
    server_.handlers().call(std::move(cmd), std::move(args), std::move(reply));
}

}  // namespace

// On return the port is bound and the thread started, so page_url() can be used at once.
std::unique_ptr<RigServer> RigServer::start(std::uint16_t port, Handlers handlers) {
    return std::make_unique<Server>(port, std::move(handlers));
}

}  // namespace vorn
