#include "runtime/http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "runtime/http_transfer.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

// The same bound curl keeps for the redirects it follows itself.
constexpr int kMaxOwnRedirects = 10;

// Easy handles kept for the next requests; beyond this many idle ones they are freed.
constexpr std::size_t kIdleEasyHandles = 16;
// Idle connections kept for the next requests, over every host: twice the most downloads the
// settings allow at once. curl's own bound is four per transfer running when one ends, so a
// download pass whose workers pause to hash and rename between files would see its connections
// closed whenever few transfers happened to run, and open new ones (a TCP and a TLS handshake
// each) as soon as the workers came back.
constexpr long kIdleConnections = 64;
constexpr std::string_view kCancelledDescription = "cancelled";
// Time-outs that curl declares due one after another and that are served without the reactor.
constexpr int kDueTimeoutsInARow = 16;

bool curl_ready() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code == CURLE_OK;
}

std::uint64_t next_transfer_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

HttpFailure cancelled_failure(std::string url) {
    return HttpFailure{HttpFailureClass::Other, std::string(kCancelledDescription), std::move(url)};
}

// The outcome's way back to the coroutine awaiting it.
class TransferCompletion {
public:
    virtual ~TransferCompletion() = default;
    virtual void complete(HttpResult result) = 0;
};

template <typename Handler>
class TransferCompletionFor final : public TransferCompletion {
public:
    explicit TransferCompletionFor(Handler handler)
        : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

    // Deferred: the coroutine never resumes inside curl's bookkeeping or on the client's strand,
    // and it resumes on the thread that finished the transfer once that is done, rather than
    // waking another thread for it.
    void complete(HttpResult result) override {
        asio::defer(work_.get_executor(), [handler = std::move(handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
        work_.reset();
    }

private:
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

enum class Direction { Read, Write };

int select_flag(Direction direction) { return direction == Direction::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT; }

bool wanted(int what, Direction direction) {
    return (what & (direction == Direction::Read ? CURL_POLL_IN : CURL_POLL_OUT)) != 0;
}

// One of curl's sockets as the reactor sees it, from its first use until curl closes it. The
// descriptor is curl's: it is released, never closed, here.
struct SocketWatch {
    SocketWatch(const Strand& strand, curl_socket_t socket) : descriptor(strand), fd(socket) {}
    ~SocketWatch() {
        if (descriptor.is_open()) descriptor.release();
    }

    bool& waiting(Direction direction) { return direction == Direction::Read ? read_waiting : write_waiting; }

    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int what = 0;  // CURL_POLL_IN / OUT / INOUT
    bool read_waiting = false;
    bool write_waiting = false;
    bool released = false;
};

// The multi handle and its glue to the reactor. Every curl call happens on `strand_`; handlers
// hold it weakly, so a client dropped mid-transfer is destroyed by whichever thread lets go last
// and no handler touches it afterwards.
class ClientCore : public std::enable_shared_from_this<ClientCore> {
public:
    ClientCore(asio::any_io_executor executor, HttpTransferSettings settings)
        : strand_(asio::make_strand(executor)), settings_(std::move(settings)), timer_(strand_) {}

    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    ~ClientCore() {
        closing_ = true;
        // Released while curl's sockets are still open, so that no other descriptor that reuses a
        // number can be taken off the reactor by mistake.
        for (auto& [fd, watch] : sockets_) {
            watch->released = true;
            watch->descriptor.release();
        }
        sockets_.clear();
        for (auto& [id, running] : running_) {
            curl_multi_remove_handle(multi_, running.transfer->easy());
            curl_easy_cleanup(running.transfer->easy());
            running.completion->complete(std::unexpected(running.transfer->failure(std::string(kCancelledDescription))));
        }
        running_.clear();
        for (CURL* easy : idle_easy_) curl_easy_cleanup(easy);
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }

    bool open() {
        multi_ = curl_multi_init();
        if (multi_ == nullptr) return false;
        return curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections) == CURLM_OK &&
               curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket) == CURLM_OK &&
               curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this)) == CURLM_OK &&
               curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer) == CURLM_OK &&
               curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this)) == CURLM_OK;
    }

    const Strand& strand() const noexcept { return strand_; }

    void start(std::uint64_t id, HttpRequest request, std::unique_ptr<TransferCompletion> completion) {
        CURL* easy = take_easy();
        if (easy == nullptr) {
            completion->complete(std::unexpected(HttpFailure{HttpFailureClass::Other, "cannot start a transfer", request.url}));
            return;
        }
        auto transfer = std::make_unique<HttpTransfer>(id, easy, std::move(request));
        auto failure = transfer->configure(settings_);
        // Connections outlive the easy handle that opened them and keep these for their close;
        // the multi handle, and so `this`, outlives every connection.
        if (!failure && (curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &ClientCore::on_open_socket) != CURLE_OK ||
                         curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this)) != CURLE_OK ||
                         curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &ClientCore::on_close_socket) != CURLE_OK ||
                         curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this)) != CURLE_OK)) {
            failure = transfer->failure("cannot watch the connection");
        }
        if (failure) {
            give_back(easy);
            completion->complete(std::unexpected(std::move(*failure)));
            return;
        }
        running_.emplace(id, Running{std::move(transfer), std::move(completion)});
        if (const CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
            auto refused = running_.at(id).transfer->failure(curl_multi_strerror(code));
            finish(id, std::unexpected(std::move(refused)));
        }
        settle();
    }

    void cancel(std::uint64_t id) {
        const auto it = running_.find(id);
        if (it == running_.end()) return;
        auto failure = it->second.transfer->failure(std::string(kCancelledDescription));
        finish(id, std::unexpected(std::move(failure)));
        settle();
    }

private:
    struct Running {
        std::unique_ptr<HttpTransfer> transfer;
        std::unique_ptr<TransferCompletion> completion;
    };

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
        static_cast<ClientCore*>(self)->watch_socket(easy, fd, what);
        return 0;
    }

    // Sockets stay on the reactor from their first use until curl closes them; these two bound
    // that time. A socket that was somehow closed behind our back leaves a stale watch under its
    // number, which the next socket of that number must not inherit.
    static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD) static_cast<ClientCore*>(self)->forget_socket(fd);
        return fd;
    }

    // Taken off the reactor right before the close, while the number still names curl's socket.
    static int on_close_socket(void* self, curl_socket_t fd) {
        static_cast<ClientCore*>(self)->forget_socket(fd);
        return ::close(fd);
    }

    void forget_socket(curl_socket_t fd) {
        const auto it = sockets_.find(fd);
        if (it == sockets_.end()) return;
        it->second->released = true;
        it->second->descriptor.release();
        sockets_.erase(it);
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) {
        static_cast<ClientCore*>(self)->set_timer(timeout_ms);
        return 0;
    }

    void watch_socket(CURL* easy, curl_socket_t fd, int what) {
        if (closing_) return;
        if (what == CURL_POLL_REMOVE) {
            // The connection goes idle (or is about to close): it stays on the reactor until curl
            // closes it, so that its next request costs no new registration.
            if (const auto it = sockets_.find(fd); it != sockets_.end()) it->second->what = 0;
            return;
        }
        auto& watch = sockets_[fd];
        if (!watch) {
            watch = std::make_shared<SocketWatch>(strand_, fd);
            boost::system::error_code ec;
            watch->descriptor.assign(fd, ec);
            if (ec) {
                sockets_.erase(fd);
                unwatchable_.emplace_back(easy, ec.message());
                return;
            }
        }
        watch->what = what;
        for (const auto direction : {Direction::Read, Direction::Write}) {
            if (wanted(what, direction) && wait_for(watch, direction)) fresh_waits_.emplace_back(watch, direction);
        }
    }

    // curl's one time-out. A due one is served as soon as the curl call that asked for it has
    // returned, without a trip through the reactor. A later one is kept as a deadline, and the
    // timer is only ever moved earlier: one that fires before the deadline is set again. curl
    // mostly pushes its time-out later as transfers progress, and each timer change would cost a
    // system call.
    void set_timer(long timeout_ms) {
        if (closing_) return;
        deadline_.reset();
        if (timeout_ms < 0) return;
        if (timeout_ms == 0) {
            timeout_due_ = true;
            return;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        deadline_ = deadline;
        if (!timer_armed_ || deadline < armed_for_) arm_timer(deadline);
    }

    void arm_timer(Clock::time_point at) {
        timer_armed_ = true;
        armed_for_ = at;
        const auto generation = ++timer_generation_;
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this(), generation](boost::system::error_code ec) {
            if (ec) return;
            if (auto core = weak.lock()) core->on_timer_fired(generation);
        });
    }

    void on_timer_fired(std::uint64_t generation) {
        if (generation != timer_generation_) return;
        timer_armed_ = false;
        if (!deadline_) return;
        if (Clock::now() < *deadline_) {
            arm_timer(*deadline_);
            return;
        }
        deadline_.reset();
        drive(CURL_SOCKET_TIMEOUT, 0);
    }

    // False when a wait in that direction is already queued.
    bool wait_for(const std::shared_ptr<SocketWatch>& watch, Direction direction) {
        if (watch->waiting(direction)) return false;
        watch->waiting(direction) = true;
        const auto kind = direction == Direction::Read ? asio::posix::descriptor_base::wait_read
                                                       : asio::posix::descriptor_base::wait_write;
        watch->descriptor.async_wait(kind, [weak = weak_from_this(), watch, direction](boost::system::error_code ec) {
            auto core = weak.lock();
            if (!core) return;
            watch->waiting(direction) = false;
            if (!ec) core->on_ready(watch, direction);
        });
        return true;
    }

    void on_ready(const std::shared_ptr<SocketWatch>& watch, Direction direction) {
        if (watch->released || !wanted(watch->what, direction)) return;
        // Queued again before curl reads: the reactor reports edges, and bytes arriving while
        // curl is busy must still wake us.
        wait_for(watch, direction);
        drive(watch->fd, select_flag(direction));
    }

    void drive(curl_socket_t fd, int flags) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, flags, &running);
        settle();
    }

    // Whatever a curl call left to do, until nothing is left.
    void settle() {
        int running = 0;
        int due_in_a_row = 0;
        for (;;) {
            if (timeout_due_) {
                timeout_due_ = false;
                // curl asks again and again while it has more to read than one call takes; past
                // a few rounds the rest goes through the reactor, so other handlers get a turn.
                if (++due_in_a_row > kDueTimeoutsInARow) {
                    deadline_ = Clock::now();
                    arm_timer(Clock::now());
                    continue;
                }
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
                continue;
            }
            if (!fresh_waits_.empty()) {
                // A socket that curl only now waits on may have turned ready before the wait was
                // queued, an edge the reactor has already passed by; one look tells.
                const auto fresh = std::exchange(fresh_waits_, {});
                for (const auto& [watch, direction] : fresh) {
                    if (watch->released || !wanted(watch->what, direction)) continue;
                    pollfd probe{watch->fd, static_cast<short>(direction == Direction::Read ? POLLIN : POLLOUT), 0};
                    if (::poll(&probe, 1, 0) > 0 && probe.revents != 0)
                        curl_multi_socket_action(multi_, watch->fd, select_flag(direction), &running);
                }
                continue;
            }
            if (!unwatchable_.empty()) {
                for (auto& [easy, reason] : std::exchange(unwatchable_, {})) fail_transfer_of(easy, reason);
                continue;
            }
            if (!collect_finished()) return;
        }
    }

    void fail_transfer_of(CURL* easy, const std::string& reason) {
        char* self = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &self);
        if (self == nullptr) return;
        auto& transfer = *reinterpret_cast<HttpTransfer*>(self);
        if (!running_.contains(transfer.id())) return;
        auto failure = transfer.failure(fmt::format("cannot watch the connection: {}", reason));
        finish(transfer.id(), std::unexpected(std::move(failure)));
    }

    // True when a transfer finished.
    bool collect_finished() {
        bool any = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const CURLcode code = message->data.result;
            char* self = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &self);
            auto& transfer = *reinterpret_cast<HttpTransfer*>(self);
            finish(transfer.id(), transfer.outcome(code));
            any = true;
        }
        return any;
    }

    void finish(std::uint64_t id, HttpResult result) {
        auto node = running_.extract(id);
        if (node.empty()) return;
        auto& running = node.mapped();
        CURL* easy = running.transfer->easy();
        curl_multi_remove_handle(multi_, easy);
        running.transfer.reset();
        give_back(easy);
        running.completion->complete(std::move(result));
    }

    CURL* take_easy() {
        if (idle_easy_.empty()) return curl_easy_init();
        CURL* easy = idle_easy_.back();
        idle_easy_.pop_back();
        return easy;
    }

    void give_back(CURL* easy) {
        if (idle_easy_.size() >= kIdleEasyHandles) {
            curl_easy_cleanup(easy);
            return;
        }
        curl_easy_reset(easy);
        idle_easy_.push_back(easy);
    }

    Strand strand_;
    HttpTransferSettings settings_;
    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    bool timer_armed_ = false;
    Clock::time_point armed_for_;
    std::uint64_t timer_generation_ = 0;
    std::optional<Clock::time_point> deadline_;
    bool timeout_due_ = false;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::vector<std::pair<std::shared_ptr<SocketWatch>, Direction>> fresh_waits_;
    std::vector<std::pair<CURL*, std::string>> unwatchable_;
    std::unordered_map<std::uint64_t, Running> running_;
    std::vector<CURL*> idle_easy_;
    bool closing_ = false;
};

template <typename Handler>
void start_request(std::weak_ptr<ClientCore> weak, Strand strand, HttpRequest request, Handler handler) {
    const auto id = next_transfer_id();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([weak, strand, id](asio::cancellation_type) {
            asio::post(strand, [weak, id] {
                if (auto core = weak.lock()) core->cancel(id);
            });
        });
    }
    std::unique_ptr<TransferCompletion> completion = std::make_unique<TransferCompletionFor<Handler>>(std::move(handler));
    // Dispatched: when the strand is free the transfer starts on the awaiting coroutine's thread
    // (the coroutine is suspended by now), without a hop to another one.
    asio::dispatch(strand, [weak, id, request = std::move(request), completion = std::move(completion)]() mutable {
        auto core = weak.lock();
        if (!core) {
            completion->complete(std::unexpected(cancelled_failure(request.url)));
            return;
        }
        core->start(id, std::move(request), std::move(completion));
    });
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

    asio::awaitable<HttpResult> send(HttpRequest&& request) override {
        if (request_guards_origin(request)) {
            return send_within_origin(core_, std::make_unique<HttpRequest>(std::move(request)));
        }
        return send_once(core_, std::move(request));
    }

private:
    // Follows the redirects of a request that carries a body or credentials itself, only while
    // they stay on the request's origin.
    // Holds only the core, like a single request does: the client may go while this runs. The
    // request comes on the heap: g++ 12 mishandles a coroutine parameter of this class by value.
    static asio::awaitable<HttpResult> send_within_origin(std::weak_ptr<ClientCore> core,
                                                          std::unique_ptr<HttpRequest> request) {
        for (int hop = 0;; ++hop) {
            auto live = core.lock();
            if (!live) co_return std::unexpected(cancelled_failure(request->url));
            auto pending = send_once(live, *request);
            live.reset();
            auto result = co_await std::move(pending);
            if (!result || !result->redirect_url || !is_redirect_status(result->status) || hop == kMaxOwnRedirects) {
                co_return result;
            }
            if (!same_origin(request->url, *result->redirect_url)) co_return result;
            request->url = std::move(*result->redirect_url);
            // What browsers and curl do: 303 always, and 301/302 of a POST, go on as a GET.
            if (result->status == 303 || ((result->status == 301 || result->status == 302) &&
                                          request->method == HttpMethod::Post)) {
                request->method = HttpMethod::Get;
                request->body.reset();
            }
        }
    }

    static asio::awaitable<HttpResult> send_once(const std::shared_ptr<ClientCore>& core, HttpRequest request) {
        auto initiate = [weak = std::weak_ptr<ClientCore>(core), strand = core->strand()]<typename Handler>(
                            Handler&& handler, HttpRequest request) {
            start_request(weak, strand, std::move(request), std::forward<Handler>(handler));
        };
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
            std::move(initiate), asio::use_awaitable, std::move(request));
    }

    std::shared_ptr<ClientCore> core_;
};

#ifdef VORN_TEST_HOOKS
std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

// curl takes one bundle of authorities; the test's own goes after the system's.
Result<std::string> bundle_with_test_authority(const std::string& test_ca_file) {
    std::string bundle;
    if (CURL* probe = curl_easy_init()) {
        char* system_bundle = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
            bundle = read_whole_file(system_bundle).value_or(std::string());
        }
        curl_easy_cleanup(probe);
    }
    auto test_authority = read_whole_file(test_ca_file);
    if (!test_authority) return fail(AppError::internal(fmt::format("http client: cannot read {}", test_ca_file)));
    bundle += '\n';
    bundle += *test_authority;
    return bundle;
}
#endif

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
    auto first = boost::urls::parse_absolute_uri(a);
    auto second = boost::urls::parse_absolute_uri(b);
    if (!first || !second) return false;
    auto port_of = [](const boost::urls::url_view& url) -> std::uint16_t {
        if (url.has_port()) return url.port_number();
        return url.scheme_id() == boost::urls::scheme::https ? 443 : url.scheme_id() == boost::urls::scheme::http ? 80 : 0;
    };
    auto lower = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    return lower(std::string(first->scheme())) == lower(std::string(second->scheme())) &&
           lower(first->encoded_host().decode()) == lower(second->encoded_host().decode()) &&
           port_of(*first) == port_of(*second);
}

std::string_view http_method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Delete: return "DELETE";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Head: return "HEAD";
    }
    return "GET";
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The URL Standard's form serialiser: letters, digits and "*-._" stand, a blank becomes "+",
    // every other byte is escaped in upper-case hexadecimal.
    static constexpr auto kFormSafe =
        boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + boost::urls::grammar::lut_chars("*-._");
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    const auto escape = [&](const std::string& text) { return boost::urls::encode(text, kFormSafe, options); };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += escape(name);
        body += '=';
        body += escape(value);
    }
    return body;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor, HttpClientOptions options) {
    if (!curl_ready()) return fail(AppError::internal("http client: curl could not be initialised"));
    HttpTransferSettings settings;
    settings.default_user_agent = std::move(options.default_user_agent);
    settings.connect_timeout = options.connect_timeout;
#ifdef VORN_TEST_HOOKS
    if (!options.test_ca_file.empty()) {
        auto bundle = bundle_with_test_authority(options.test_ca_file);
        if (!bundle) return fail(std::move(bundle.error()));
        settings.ca_bundle = std::move(*bundle);
    }
#endif
    auto core = std::make_shared<ClientCore>(std::move(executor), std::move(settings));
    if (!core->open()) return fail(AppError::internal("http client: curl could not make its multi handle"));
    return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(std::move(core)));
}

}  // namespace vorn
