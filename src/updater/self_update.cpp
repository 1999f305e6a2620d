#include "updater/self_update.h"

#include <atomic>
#include <charconv>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "platform/shell.h"
#include "runtime/blocking.h"
#include "updater/minisign.h"
#include "updater/program_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCheckTimeout{20};
constexpr std::chrono::seconds kConnectTimeout{10};
// A package is one program file; a stalled or endless download must still end.
constexpr std::chrono::minutes kDownloadTimeout{30};
constexpr std::uint64_t kMaxPackageBytes = 512ULL * 1024 * 1024;

// The answer the page gets in mock mode, and the simulated download.
constexpr std::string_view kMockVersion = "0.2.0";
constexpr std::string_view kMockCurrentVersion = "0.1.19";
constexpr std::string_view kMockNotes = "Mock update: faster cold start, new friends sidebar.";
constexpr int kMockSteps = 20;
constexpr std::uint64_t kMockStepBytes = 1'000'000;
constexpr std::chrono::milliseconds kMockStepDelay{80};

constexpr std::uint16_t kNoContent = 204;

AppError update_failure(std::string_view description) {
    return AppError::network(fmt::format("update: {}", description));
}

AppError update_failure(const HttpFailure& failure) {
    // The client's text may carry the address, and a package address may carry a signed token.
    return update_failure(error_from_http(failure).detail);
}

bool ok_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// A request to the update server or the package host, as the launcher's own agent.
HttpRequest updater_request(const AppState& st, std::string url, std::string accept,
                            std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Accept", std::move(accept)}, {"User-Agent", st.api->user_agent}};
    request.timeout = timeout;
    request.connect_timeout = kConnectTimeout;
    request.allow_plain_http = st.api->allow_plain_http;
    return request;
}

std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) return length;
        return std::nullopt;
    }
    return std::nullopt;
}

// A found release together with the key that must have signed its package.
struct CheckedRelease {
    Release release;
    MinisignPublicKey key;
};

boost::asio::awaitable<Result<std::optional<CheckedRelease>>> find_release(AppState& st) {
    if (!st.env.updater_pubkey) co_return std::nullopt;

    const std::string endpoint =
        fill_update_endpoint(update_endpoint_template(st.env.api_base), kTargetOs, kTargetArch, kVersion);
    if (auto parsed = boost::urls::parse_absolute_uri(endpoint); !parsed) {
        co_return fail(AppError::invalid(fmt::format("bad url: {}", parsed.error().message())));
    }

    auto key = parse_minisign_public_key(*st.env.updater_pubkey);
    if (!key) co_return fail(update_failure(key.error()));

    auto request = updater_request(st, endpoint, "application/json", kCheckTimeout);
    request.max_body_bytes = kMaxServiceAnswerBytes;
    auto response = co_await st.api->http->send(std::move(request));
    if (!response) co_return fail(update_failure(response.error()));
    if (response->status == kNoContent) co_return std::nullopt;
    if (!ok_status(response->status)) {
        co_return fail(update_failure(fmt::format("the update server answered with status {}", response->status)));
    }

    auto release = read_release_answer(response->body, kVersion, kPlatform);
    if (!release) co_return fail(update_failure(release.error()));
    if (!*release) co_return std::nullopt;
    co_return CheckedRelease{std::move(**release), *key};
}

// Downloads the package into memory: nothing reaches the disk before its signature checked out.
boost::asio::awaitable<Result<std::string>> download_package(AppState& st, const std::string& url) {
    struct Download {
        std::string bytes;
        std::optional<std::uint64_t> total;
        bool refused_status = false;
        bool too_large = false;
    };
    auto state = std::make_shared<Download>();
    EventEmitter* app = st.shell;

    auto request = updater_request(st, url, "application/octet-stream", kDownloadTimeout);
    request.on_head = [state](std::uint16_t status, const HttpHeaders& headers) {
        state->refused_status = !ok_status(status);
        state->total = content_length(headers);
    };
    request.sink = [state, app](std::string_view chunk) {
        if (state->refused_status) return true;  // an error page is read but neither kept nor reported
        if (state->bytes.size() + chunk.size() > kMaxPackageBytes || state->total > kMaxPackageBytes) {
            state->too_large = true;
            return false;
        }
        state->bytes.append(chunk);
        emit_update_progress(app, UpdateProgress{.downloaded = state->bytes.size(), .total = state->total});
        return true;
    };

    auto response = co_await st.api->http->send(std::move(request));
    if (state->too_large) co_return fail(update_failure("the package is larger than any launcher could be"));
    if (!response) co_return fail(update_failure(response.error()));
    if (!ok_status(response->status)) {
        co_return fail(update_failure(fmt::format("the package download answered with status {}", response->status)));
    }
    auto announced = content_length(response->headers);
    if (announced && *announced != state->bytes.size()) {
        co_return fail(update_failure(fmt::format("the package download ended after {} of {} bytes",
                                                  state->bytes.size(), *announced)));
    }
    co_return std::move(state->bytes);
}

boost::asio::awaitable<Result<void>> simulate_install(AppState& st) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int step = 1; step <= kMockSteps; ++step) {
        timer.expires_after(kMockStepDelay);
        co_await timer.async_wait(boost::asio::use_awaitable);
        emit_update_progress(st.shell, UpdateProgress{.downloaded = static_cast<std::uint64_t>(step) * kMockStepBytes,
                                                      .total = kMockSteps * kMockStepBytes});
    }
    co_return fail(AppError::invalid("Mock mode: the update was simulated, nothing was installed."));
}

// Holds the one-install-at-a-time flag for the life of an install. A successful install ends in a
// restart and keeps it, so no second install can start while the process hands over.
class InstallSlot {
public:
    explicit InstallSlot(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
    ~InstallSlot() {
        if (held_ && !keep_) flag_.store(false);
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;
    bool held() const { return held_; }
    void keep() { keep_ = true; }

private:
    std::atomic<bool>& flag_;
    bool held_;
    bool keep_ = false;
};

Result<void> refuse_during_data_move(const AppState& st) {
    if (st.data_move_running.load()) {
        return fail(AppError::conflict("Wait for the data folder move to finish before updating the launcher"));
    }
    return {};
}

AppError install_running() {
    return AppError::conflict("Wait for the game install to finish before updating the launcher");
}

}  // namespace

Result<UpdateTarget> running_program_target(AppState& st) {
    auto program = running_program_file();
    if (!program) return fail(update_failure("the launcher cannot tell where its program file is"));
    Shell* shell = st.shell;
    return UpdateTarget{.program = std::move(*program), .restart = [shell] {
                            if (shell != nullptr) shell->restart();
                        }};
}

void emit_update_progress(EventEmitter* app, const UpdateProgress& progress) {
    if (app == nullptr) return;
    try {
        app->emit(kUpdateProgressEvent, write_json(progress));
    } catch (...) {
        // Progress is a courtesy to the page; the download goes on without it.
    }
}

boost::asio::awaitable<Result<std::optional<Release>>> check_for_update(AppState& st) {
    auto found = co_await find_release(st);
    if (!found) co_return fail(found.error());
    if (!*found) co_return std::nullopt;
    co_return std::move((*found)->release);
}

boost::asio::awaitable<Result<std::optional<UpdateInfo>>> update_check(AppState& st) {
    if (st.api->mock_mode.load()) {
        co_return UpdateInfo{.version = std::string(kMockVersion),
                             .current_version = std::string(kMockCurrentVersion),
                             .notes = std::string(kMockNotes),
                             .date = std::nullopt};
    }
    auto release = co_await check_for_update(st);
    if (!release) co_return fail(release.error());
    if (!*release) co_return std::nullopt;
    co_return update_info_of(**release);
}

boost::asio::awaitable<Result<void>> update_install(AppState& st, UpdateTarget target) {
    if (st.games.any_running()) co_return fail(AppError::conflict("Close the game before updating the launcher"));
    if (auto moving = refuse_during_data_move(st); !moving) co_return moving;
    // The restart at the end would cut a game install off halfway.
    if (st.install_lock.locked()) co_return fail(install_running());
    InstallSlot slot(st.update_installing);
    if (!slot.held()) co_return fail(AppError::conflict("An update is already being installed"));

    if (st.api->mock_mode.load()) co_return co_await simulate_install(st);

    auto found = co_await find_release(st);
    if (!found) co_return fail(found.error());
    if (!*found) co_return fail(AppError::not_found("No update available"));
    const auto& [release, key] = **found;

    // Before any byte is fetched: an installation the user cannot write can never take the update.
    if (auto why = program_not_replaceable(target.program)) co_return fail(AppError::io(*why));

    auto signature = parse_minisign_signature(release.signature);
    if (!signature) co_return fail(update_failure(signature.error()));

    auto package = co_await download_package(st, release.url);
    if (!package) co_return fail(package.error());

    BlockingPool pool(1);
    auto verified = co_await run_blocking(pool, [&]() -> Result<void> {
        if (auto checked = verify_minisign(*package, *signature, key); !checked) return fail(update_failure(checked.error()));
        // Only now is the trusted comment known to come from the key's owner.
        if (auto bound = check_release_binding(signature->trusted_comment, release.version, kPlatform); !bound) {
            return fail(AppError::integrity(fmt::format("update: {}", bound.error())));
        }
        return {};
    });
    if (!verified) co_return fail(verified.error());

    // The move may have started while the package came in; the restart would cut it off.
    if (auto moving = refuse_during_data_move(st); !moving) co_return moving;
    // So may an install; holding its lock from here keeps a new one from starting before the restart.
    auto install_guard = st.install_lock.try_lock();
    if (!install_guard) co_return fail(install_running());
    auto replaced = co_await run_blocking(pool, [&]() -> Result<void> {
        if (auto done = replace_program_file(target.program, *package); !done) {
            return fail(update_failure(done.error().detail));
        }
        return {};
    });
    if (!replaced) co_return fail(replaced.error());

    slot.keep();
    if (target.restart) target.restart();
    co_return Result<void>{};
}

}  // namespace vorn
