#include "account/auth_session.h"

#include <atomic>

#include "account/account_input.h"
#include "api/keychain.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"

namespace vorn {

namespace {

constexpr std::string_view kLoginPath = "/auth/login";
constexpr std::string_view kLogoutPath = "/auth/logout";
constexpr std::string_view kMePath = "/me";
constexpr std::string_view kClientName = "launcher";
constexpr std::string_view kMissingCredentials = "Enter your email and password";

// The user chose to go on without a Vorn account: a page loaded again (its process ended) comes
// back offline, beside its running games, rather than on the sign-in screen. Only this run keeps
// it; the next start asks again. A sign-in, a sign-out or a switch of mock mode ends it.
std::atomic<bool> offline_chosen{false};

boost::asio::awaitable<bool> has_session(ApiClient& client) {
    auto guard = co_await client.session_lock.lock_shared();
    co_return client.session.has_value();
}

}  // namespace

Result<Json> login_body(const LoginInput& input) {
    std::string email = trimmed_text(input.email);
    if (email.empty() || input.password.empty()) return fail(AppError::invalid(std::string(kMissingCredentials)));
    Json body{{"client", kClientName}, {"email", std::move(email)}, {"password", input.password},
              {"restore", input.restore}};
    if (auto code = optional_code(input.two_factor_code)) body["two_factor_code"] = std::move(*code);
    return body;
}

boost::asio::awaitable<Result<RestoreResult>> auth_restore(AppState& st) {
    ApiClient& client = *st.api;
    const RestoreResult signed_out{
        .user = std::nullopt, .offline = false, .offline_chosen = offline_chosen.load()};
    auto text = keychain_get(client.credentials, session_entry_name(client));
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) co_return signed_out;
    // An entry that does not read is left for the next sign-in or sign-out to replace.
    auto stored = read_json_text_as<StoredSession>(**text);
    if (!stored) co_return signed_out;

    co_await set_session_in_memory(client, std::move(*stored));
    const std::string path(kMePath);
    auto me = co_await api_authed_me(client, HttpMethod::Get, path);
    if (me) {
        offline_chosen = false;
        start_presence(st);
        co_return RestoreResult{.user = std::move(*me)};
    }
    if (me.error().kind == ErrorKind::Network) {
        co_return RestoreResult{.user = std::nullopt, .offline = true, .offline_chosen = signed_out.offline_chosen};
    }
    if (me.error().kind == ErrorKind::Unauthorized) co_return signed_out;
    co_return fail(std::move(me.error()));
}

boost::asio::awaitable<Result<Me>> auth_login(AppState& st, LoginInput input) {
    auto body = login_body(input);
    if (!body) co_return fail(std::move(body.error()));
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = std::string(kLoginPath);
    request.body = ApiBody::json(std::move(*body));
    auto answer = co_await api_send(*st.api, request);
    if (!answer) co_return fail(std::move(answer.error()));

    auto login = read_login_resp(*answer);
    if (!login) co_return fail(std::move(login.error()));
    auto session = session_from_tokens(login->tokens);
    if (!session) co_return fail(std::move(session.error()));
    auto stored = co_await store_session(*st.api, std::move(*session));
    if (!stored) co_return fail(std::move(stored.error()));
    offline_chosen = false;
    start_presence(st);
    co_return std::move(login->user);
}

boost::asio::awaitable<Result<void>> auth_logout(AppState& st) {
    offline_chosen = false;
    stop_presence(st.presence);
    if (co_await has_session(*st.api)) {
        ApiRequest request;
        request.method = HttpMethod::Post;
        request.path = std::string(kLogoutPath);
        // Whatever the service says, this installation signs out.
        (void)co_await api_send_authed(*st.api, std::move(request));
    }
    co_return co_await store_session(*st.api, std::nullopt);
}

void auth_continue_offline(AppState&) { offline_chosen = true; }

bool auth_offline_chosen(const AppState&) { return offline_chosen.load(); }

void auth_forget_offline_choice(AppState&) { offline_chosen = false; }

}  // namespace vorn
