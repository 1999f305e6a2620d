#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runtime/http_client.h"

namespace vorn {

// A transfer that sends nothing for this long is given up as timed out.
inline constexpr std::chrono::seconds kTransferStallLimit{30};

struct WatchedResult {
    HttpResult result;
    // The cancel flag was seen while the transfer waited; `result` is then a failure.
    bool cancelled = false;
};

// Sends the request and watches it while it runs: a stall of `stall_limit` without a byte (the
// answer's head included) ends it as a "timed out" failure, carrying the answer's status once its
// head had come, and a raised cancel flag ends it at once even when no byte arrives. Without a
// sink of the request's own the body is collected into the response as usual.
boost::asio::awaitable<WatchedResult> send_watched(HttpClient& client, HttpRequest request,
                                                   const std::atomic<bool>* cancel,
                                                   std::chrono::milliseconds stall_limit);

}  // namespace vorn
