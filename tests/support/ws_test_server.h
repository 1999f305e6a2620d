#pragma once

// A WebSocket server on 127.0.0.1 for the test suites, plain or over TLS, that plays a script per
// connection (refuse the upgrade, send frames, close with a code, cut the line, never answer)
// and records the upgrade requests and the text frames it receives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.h"

namespace vorn::testing {

class TestCertificates;

struct WsStep {
    enum class Kind { SendText, Close, CloseKeepingTcp, Drop, AwaitFrames };
    Kind kind = Kind::SendText;
    std::string text;
    std::uint16_t close_code = 0;  // 0: a Close frame without a code
    std::size_t frames = 0;

    static WsStep send(std::string text) { return {Kind::SendText, std::move(text), 0, 0}; }
    static WsStep close(std::uint16_t code) { return {Kind::Close, {}, code, 0}; }
    // Sends a Close frame with `code` and keeps the TCP connection open whatever the client does,
    // until the client ends it. Text frames of such a connection are not recorded.
    static WsStep close_keeping_tcp(std::uint16_t code) { return {Kind::CloseKeepingTcp, {}, code, 0}; }
    // Cuts the connection without a Close frame.
    static WsStep drop() { return {Kind::Drop, {}, 0, 0}; }
    // Waits until this connection has received `count` text frames in all.
    static WsStep await_frames(std::size_t count) { return {Kind::AwaitFrames, {}, 0, count}; }
};

struct WsConnectionScript {
    std::uint16_t refuse_status = 0;  // answer the upgrade with this status instead of 101
    bool silent = false;              // take the connection and never answer anything
    std::vector<WsStep> steps;        // after the upgrade; then the connection stays until the client goes
};

struct WsUpgradeRequest {
    std::string target;
    HeaderList headers;  // in order, as received

    std::string header(std::string_view name) const;
};

class WsTestServer {
public:
    static std::unique_ptr<WsTestServer> start_plain();
    static std::unique_ptr<WsTestServer> start_tls(const TestCertificates& certs);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    // "ws://127.0.0.1:PORT/path", or "wss://localhost:PORT/path".
    std::string url(std::string_view path = "/ws") const;

    // Successive connections play successive scripts; the last one repeats. By default every
    // upgrade is accepted and nothing is sent.
    void script(std::vector<WsConnectionScript> scripts);

    std::vector<WsUpgradeRequest> upgrades() const;
    // The text frames received, one list per accepted connection, in order.
    std::vector<std::vector<std::string>> frames() const;
    std::size_t connection_count() const;

    // Waits until `done` holds; false when `timeout` passes first. `done` runs under no lock.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    explicit WsTestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::testing
