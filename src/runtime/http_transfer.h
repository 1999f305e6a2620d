#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "runtime/http_client.h"

namespace vorn {

// What the client adds to every request it sends.
struct HttpTransferSettings {
    std::string default_user_agent;
    std::chrono::milliseconds connect_timeout{0};
    // Certificate authorities in PEM to trust instead of the built-in bundle; empty: the system's.
    std::string ca_bundle;
};

// Why a header cannot be sent as given (a name that is not an HTTP token, a value with CR, LF or
// NUL, which would let the caller's text start another header), or nothing when it can.
std::optional<std::string> http_header_problem(std::string_view name, std::string_view value);

// The statuses whose Location is followed: 301, 302, 303, 307 and 308.
bool is_redirect_status(long status);

// Takes one raw header line of a response as curl hands it over: a status line starts a new
// answer (after a redirect or an interim 1xx), so the headers gathered so far are dropped.
void take_response_header_line(std::string_view line, HttpHeaders& headers);

// The caller's view of a transfer that curl ended with `code`.
HttpFailure http_failure_from_curl(CURLcode code, std::string_view error_text, std::string url);

// One request on one easy handle: sets it up, gathers the answer through curl's callbacks, and
// gives the outcome once the multi handle reports it done. The easy handle stays the caller's.
class HttpTransfer {
public:
    HttpTransfer(std::uint64_t id, CURL* easy, HttpRequest request);
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;
    ~HttpTransfer();

    // Nothing when the easy handle is ready to be added; the failure to report otherwise.
    std::optional<HttpFailure> configure(const HttpTransferSettings& settings);
    HttpResult outcome(CURLcode code);
    HttpFailure failure(std::string description) const;

    std::uint64_t id() const noexcept { return id_; }
    CURL* easy() const noexcept { return easy_; }

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    bool is_unfollowed_redirect() const;
    std::uint16_t final_answer_status() const;

    std::uint64_t id_;
    CURL* easy_;
    HttpRequest request_;
    curl_slist* header_list_ = nullptr;
    HttpResponse response_;
    bool sink_refused_ = false;
    bool body_too_large_ = false;
    bool head_reported_ = false;
    bool follows_redirects_ = true;
    bool body_dropped_ = false;
    char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace vorn
