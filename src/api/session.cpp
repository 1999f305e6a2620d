#include "api/session.h"

#include <cstdio>

#include "api/keychain.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

constexpr std::string_view kRefreshPath = "/auth/refresh";
constexpr std::string_view kNoSessionTokens = "the server returned no session tokens";

// Statuses of POST /auth/refresh that mean the refresh token is dead (402 is not one of them).
constexpr std::uint16_t kRefusedStatuses[] = {400, 401, 403};

boost::asio::awaitable<std::optional<StoredSession>> copy_session(ApiClient& client) {
    auto guard = co_await client.session_lock.lock_shared();
    co_return client.session;
}

bool refresh_refused(const AppError& error) {
    if (error.kind == ErrorKind::Unauthorized) return true;
    if (error.kind != ErrorKind::Api) return false;
    for (auto status : kRefusedStatuses) {
        if (error.status == status) return true;
    }
    return false;
}

// Diagnostics name the failure only: keychain and service errors never carry a token.
void log_line(const std::string& text) { std::fprintf(stderr, "[api] %s\n", text.c_str()); }

}  // namespace

std::string_view session_entry_name(const ApiClient& client) {
    return client.mock_mode.load() ? kMockSessionEntry : kSessionEntry;
}

boost::asio::awaitable<Result<std::string>> api_access_token(ApiClient& client) {
    auto current = co_await copy_session(client);
    if (!current) co_return fail(AppError::unauthorized());
    if (current->expires_at == 0 || current->expires_at > unix_now() + kRefreshAheadSeconds) {
        co_return std::move(current->access_token);
    }
    auto refreshed = co_await api_refresh_session(client, current->access_token);
    if (!refreshed) co_return fail(refreshed.error());
    // Whatever the refresh left is used as it is; its expiry is not looked at a second time.
    auto now = co_await copy_session(client);
    if (!now) co_return fail(AppError::unauthorized());
    co_return std::move(now->access_token);
}

boost::asio::awaitable<Result<ApiResponse>> api_send_authed(ApiClient& client, ApiRequest request) {
    auto token = co_await api_access_token(client);
    if (!token) co_return fail(token.error());
    request.bearer = std::move(*token);
    auto first = co_await api_send(client, request);
    if (first || first.error().kind != ErrorKind::Unauthorized) co_return first;

    auto refreshed = co_await api_refresh_session(client, *request.bearer);
    if (!refreshed) co_return fail(refreshed.error());
    auto fresh = co_await api_access_token(client);
    if (!fresh) co_return fail(fresh.error());
    request.bearer = std::move(*fresh);
    co_return co_await api_send(client, request);
}

boost::asio::awaitable<Result<void>> api_refresh_session(ApiClient& client, std::string stale_token) {
    auto refreshing = co_await client.refresh_lock.lock();
    auto current = co_await copy_session(client);
    if (!current) co_return fail(AppError::unauthorized());
    // Another task refreshed while we waited for our turn: its session is the one to use.
    if (current->access_token != stale_token) co_return Result<void>{};

    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = std::string(kRefreshPath);
    request.body = ApiBody::json(Json{{"refresh_token", current->refresh_token}});
    auto answer = co_await api_send(client, request);
    if (!answer) {
        if (!refresh_refused(answer.error())) co_return fail(answer.error());
        auto removed = co_await store_session(client, std::nullopt);
        if (!removed) {
            // The service has ended this session; keeping it in memory would only earn the next
            // request the same refusal.
            log_line("the ended session could not be removed from the credential store: " +
                     app_error_message(removed.error()));
            co_await set_session_in_memory(client, std::nullopt);
        }
        emit_signed_out(client.app);
        co_return fail(AppError::unauthorized());
    }

    auto tokens = read_token_resp(*answer);
    if (!tokens) co_return fail(tokens.error());
    auto next = session_from_tokens(*tokens);
    if (!next) co_return fail(next.error());
    auto stored = co_await store_session(client, *next);
    if (!stored) {
        // The service may already have retired the old refresh token, so the new session is
        // the only one that still works: keep it for this run even though the store refused it.
        log_line("the refreshed session is kept for this run only: " + app_error_message(stored.error()));
        co_await set_session_in_memory(client, std::move(*next));
    }
    co_return Result<void>{};
}

Result<StoredSession> session_from_tokens(const TokenResp& tokens) {
    if (!tokens.access_token || !tokens.refresh_token) return fail(AppError::internal(std::string(kNoSessionTokens)));
    StoredSession session;
    session.access_token = *tokens.access_token;
    session.refresh_token = *tokens.refresh_token;
    session.expires_at = tokens.expires_in >= 1 ? unix_now() + static_cast<std::uint64_t>(tokens.expires_in) : 0;
    return session;
}

boost::asio::awaitable<Result<void>> store_session(ApiClient& client, std::optional<StoredSession> session) {
    const std::string_view entry = session_entry_name(client);
    if (!session) {
        auto removed = keychain_delete(client.credentials, entry);
        if (!removed) co_return fail(removed.error());
    } else {
        auto text = json_compact(write_json(*session));
        if (!text) co_return fail(text.error());
        auto written = keychain_write(client.credentials, entry, *text);
        if (!written) co_return fail(written.error());
    }
    co_await set_session_in_memory(client, std::move(session));
    co_return Result<void>{};
}

boost::asio::awaitable<void> set_session_in_memory(ApiClient& client, std::optional<StoredSession> session) {
    if (session) {
        client.known_secrets.add(session->access_token);
        client.known_secrets.add(session->refresh_token);
    }
    auto guard = co_await client.session_lock.lock();
    client.session = std::move(session);
}

void emit_signed_out(EventEmitter* app) {
    if (app != nullptr) app->emit(kSignedOutEvent, Json(nullptr));
}

}  // namespace vorn
