#include "runtime/http_transfer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <limits>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr long kMaxRedirects = 10;
// What curl reads from a connection at once and hands to the body's sink in one piece. Its own
// default, 16 KiB, makes a large download six times the system calls of the curl tool's 100 KiB,
// on the client's one strand that every transfer shares.
constexpr long kReceiveBufferBytes = 128 * 1024;
constexpr const char* kAllowedProtocols = "https";
constexpr const char* kAllowedProtocolsWithPlainHttp = "http,https";
constexpr std::string_view kStatusLinePrefix = "HTTP/";
constexpr std::string_view kUserAgentHeader = "User-Agent";
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"Authorization", "Proxy-Authorization", "Cookie"};

// Headers curl would add on its own; an empty "Name:" entry tells it not to. The request's own
// header of the same name always wins.
constexpr std::array<std::string_view, 3> kSuppressedCurlHeaders = {"Accept", "Content-Type", "Expect"};

constexpr std::string_view kAbortedDescription = "aborted";

bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    return std::ranges::any_of(headers, [name](const auto& header) { return iequals(header.first, name); });
}

// Sets options in a row and keeps the first one curl refused.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : easy_(easy) {}

    template <typename Value>
    void set(CURLoption option, Value value) {
        if (code_ != CURLE_OK) return;
        code_ = curl_easy_setopt(easy_, option, value);
    }

    CURLcode code() const noexcept { return code_; }

private:
    CURL* easy_;
    CURLcode code_ = CURLE_OK;
};

}  // namespace

bool request_guards_origin(const HttpRequest& request) {
    if (request.body || request.method == HttpMethod::Post || request.method == HttpMethod::Put ||
        request.method == HttpMethod::Patch) {
        return true;
    }
    return std::ranges::any_of(kCredentialHeaders,
                               [&](std::string_view name) { return has_header(request.headers, name); });
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> http_header_problem(std::string_view name, std::string_view value) {
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return fmt::format("invalid header name \"{}\"", name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fmt::format("invalid header value for \"{}\"", name);
    return std::nullopt;
}

void take_response_header_line(std::string_view line, HttpHeaders& headers) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with(kStatusLinePrefix)) {
        headers.clear();
        return;
    }
    if (line.empty()) return;
    // An obsolete folded line continues the previous header's value.
    if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            auto& value = headers.back().second;
            const auto more = trim(line);
            if (!value.empty() && !more.empty()) value += ' ';
            value += more;
        }
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    headers.emplace_back(lower_case(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

HttpFailure http_failure_from_curl(CURLcode code, std::string_view error_text, std::string url) {
    HttpFailure failure;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: failure.cls = HttpFailureClass::Timeout; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: failure.cls = HttpFailureClass::Connect; break;
        default: failure.cls = HttpFailureClass::Other; break;
    }
    failure.description = error_text.empty() ? std::string(curl_easy_strerror(code)) : std::string(error_text);
    failure.url = std::move(url);
    return failure;
}

HttpTransfer::HttpTransfer(std::uint64_t id, CURL* easy, HttpRequest request)
    : id_(id), easy_(easy), request_(std::move(request)) {}

HttpTransfer::~HttpTransfer() { curl_slist_free_all(header_list_); }

HttpFailure HttpTransfer::failure(std::string description) const {
    return HttpFailure{HttpFailureClass::Other, std::move(description), request_.url};
}

std::optional<HttpFailure> HttpTransfer::configure(const HttpTransferSettings& settings) {
    for (const auto& [name, value] : request_.headers) {
        if (auto problem = http_header_problem(name, value)) return failure(std::move(*problem));
    }

    for (const auto& [name, value] : request_.headers) {
        // "Name:" would remove the header; "Name;" is curl's way to send it with an empty value.
        const auto line = value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
        header_list_ = curl_slist_append(header_list_, line.c_str());
        if (header_list_ == nullptr) return failure("out of memory");
    }
    for (const auto name : kSuppressedCurlHeaders) {
        if (has_header(request_.headers, name)) continue;
        header_list_ = curl_slist_append(header_list_, fmt::format("{}:", name).c_str());
        if (header_list_ == nullptr) return failure("out of memory");
    }

    EasyOptions options(easy_);
    options.set(CURLOPT_PRIVATE, static_cast<void*>(this));
    options.set(CURLOPT_URL, request_.url.c_str());
    options.set(CURLOPT_ERRORBUFFER, error_text_);
    options.set(CURLOPT_NOSIGNAL, 1L);
    // An easy handle that still holds the buffer of an earlier transfer refuses a new size; the
    // size is only an economy, so such a transfer goes on with the buffer it has.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const char* protocols = request_.allow_plain_http ? kAllowedProtocolsWithPlainHttp : kAllowedProtocols;
    options.set(CURLOPT_PROTOCOLS_STR, protocols);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    follows_redirects_ = !request_guards_origin(request_);
    options.set(CURLOPT_FOLLOWLOCATION, follows_redirects_ ? 1L : 0L);
    options.set(CURLOPT_MAXREDIRS, kMaxRedirects);
    options.set(CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(request_.connect_timeout.value_or(settings.connect_timeout).count()));
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout ? request_.timeout->count() : 0));
    options.set(CURLOPT_HTTPHEADER, header_list_);
    if (!has_header(request_.headers, kUserAgentHeader) && !settings.default_user_agent.empty())
        options.set(CURLOPT_USERAGENT, settings.default_user_agent.c_str());
    if (!settings.ca_bundle.empty()) {
        curl_blob blob{const_cast<char*>(settings.ca_bundle.data()), settings.ca_bundle.size(), CURL_BLOB_NOCOPY};
        options.set(CURLOPT_CAINFO_BLOB, &blob);
    }
    // An answer that announces more than the limit is refused at its head, before any body byte.
    if (request_.max_body_bytes && request_.method != HttpMethod::Head)
        options.set(CURLOPT_MAXFILESIZE_LARGE,
                    static_cast<curl_off_t>(std::min<std::uint64_t>(*request_.max_body_bytes,
                                                                    std::numeric_limits<curl_off_t>::max())));
    options.set(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    options.set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    options.set(CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    options.set(CURLOPT_HEADERDATA, static_cast<void*>(this));

    const auto method = request_.method;
    const bool sends_body = request_.body.has_value() || method == HttpMethod::Post ||
                            method == HttpMethod::Put || method == HttpMethod::Patch;
    const std::string method_name(http_method_name(method));
    if (method == HttpMethod::Head) {
        options.set(CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        static constexpr char kNoBody[] = "";
        const char* data = request_.body ? request_.body->data() : kNoBody;
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body ? request_.body->size() : 0));
        options.set(CURLOPT_POSTFIELDS, data);
        if (method != HttpMethod::Post) options.set(CURLOPT_CUSTOMREQUEST, method_name.c_str());
    } else if (method != HttpMethod::Get) {
        options.set(CURLOPT_CUSTOMREQUEST, method_name.c_str());
    } else {
        options.set(CURLOPT_HTTPGET, 1L);
    }

    if (options.code() != CURLE_OK) return failure(curl_easy_strerror(options.code()));
    return std::nullopt;
}

HttpResult HttpTransfer::outcome(CURLcode code) {
    if (body_too_large_ || code == CURLE_FILESIZE_EXCEEDED) {
        auto too_large = failure(fmt::format("the answer is larger than {} bytes", *request_.max_body_bytes));
        too_large.cls = HttpFailureClass::Decode;
        too_large.answer_status = final_answer_status();
        return std::unexpected(std::move(too_large));
    }
    if (sink_refused_) {
        auto refused = failure(std::string(kAbortedDescription));
        refused.answer_status = final_answer_status();
        return std::unexpected(std::move(refused));
    }
    if (code != CURLE_OK) {
        auto failed = http_failure_from_curl(code, error_text_, request_.url);
        failed.answer_status = final_answer_status();
        return std::unexpected(std::move(failed));
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<std::uint16_t>(status);
    if (!follows_redirects_) {
        const char* location = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            response_.redirect_url = std::string(location);
        }
    }
    return std::move(response_);
}

std::size_t HttpTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    const std::string_view chunk(data, length);
    // The body of a redirect the client may follow itself is not the answer the caller waits for.
    if (transfer.body_dropped_ || transfer.is_unfollowed_redirect()) {
        transfer.body_dropped_ = true;
        return length;
    }
    // Refused before it is held anywhere: past the limit the transfer stops instead of reading on.
    if (transfer.request_.max_body_bytes &&
        body_passes_limit(transfer.response_.body_bytes, length, *transfer.request_.max_body_bytes)) {
        transfer.body_too_large_ = true;
        return 0;
    }
    transfer.response_.body_bytes += length;
    if (!transfer.request_.sink) {
        transfer.response_.body.append(chunk);
        return length;
    }
    bool keep_going = false;
    try {
        keep_going = transfer.request_.sink(chunk);
    } catch (...) {
        // The sink's exception must not unwind through curl; it ends the transfer like a refusal.
    }
    if (keep_going) return length;
    transfer.sink_refused_ = true;
    return 0;
}

bool HttpTransfer::is_unfollowed_redirect() const {
    if (follows_redirects_) return false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return is_redirect_status(status) && has_header(response_.headers, "location");
}

// The answer the caller waits for, once its head has come: neither an interim 1xx answer nor a
// redirect (which the client follows, or hands back as it came).
std::uint16_t HttpTransfer::final_answer_status() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (is_redirect_status(status) && has_header(response_.headers, "location"))) return 0;
    return static_cast<std::uint16_t>(status);
}

std::size_t HttpTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    take_response_header_line(line, transfer.response_.headers);
    // The blank line ends a head. The final answer has come then, whether a body follows or not.
    if (line.find_first_not_of("\r\n") == std::string_view::npos && transfer.request_.on_head &&
        !transfer.head_reported_) {
        const std::uint16_t status = transfer.final_answer_status();
        if (status == 0) return length;
        transfer.head_reported_ = true;
        try {
            transfer.request_.on_head(status, transfer.response_.headers);
        } catch (...) {
            transfer.sink_refused_ = true;
            return 0;
        }
    }
    return length;
}

}  // namespace vorn
