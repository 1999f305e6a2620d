/*
 * Links a Minecraft account to the signed-in user through a challenge from the service, and
 * removes such a link. Linking runs in a fixed order: the start request gives a nonce and a server
 * id, the session join uses the server id, the finish request sends the nonce back, and a last GET
 * of /me supplies the answer. A failed step returns its error at once, so no later request is
 * sent. In mock mode the token and the join are skipped, while the requests to the service are
 * still made.
 */
#include "microsoft/account_link.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/session.h"
#include "api/typed_requests.h"
#include "api/types/social_types.h"
#include "app/app_state.h"
#include "microsoft/fresh_token.h"

namespace vorn {

namespace {

constexpr std::string_view kJoinPath = "/session/minecraft/join";
constexpr std::string_view kLinkedAccountPath = "/me/minecraft/{}";

ApiRequest authed_post(std::string path, std::optional<Json> body = std::nullopt) {
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = std::move(path);
    request.body = body ? ApiBody::json(std::move(*body)) : ApiBody::none();
    return request;
}

// Joining the session server with the challenge's server id proves that we hold a token of the
// account; the token travels only there, in the body.
boost::asio::awaitable<Result<void>> join_session(AppState& st, const std::string& access_token, std::string uuid,
                                                  const std::string& server_id, std::chrono::milliseconds timeout) {
    // The session server takes the uuid without dashes, so "12ab-34cd" goes out as "12ab34cd".
    // `uuid` is a by-value copy, and the caller's text keeps its dashes.
    std::erase(uuid, '-');
    OrderedJson join = OrderedJson::object();
    join["accessToken"] = access_token;
    join["selectedProfile"] = std::move(uuid);
    join["serverId"] = server_id;
    auto body = json_compact(join);
    if (!body) co_return fail(std::move(body.error()));

    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = st.api->hosts.mojang_session + std::string(kJoinPath);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(*body);
    request.timeout = timeout;
    request.max_body_bytes = kMaxServiceAnswerBytes;
    auto answer = co_await st.api->http->send(std::move(request));
    if (!answer) co_return fail(error_from_http(answer.error()));
    // The status alone decides: a 204 with no body is as good as a 200.
    if (answer->status >= 200 && answer->status <= 299) co_return Result<void>{};
    // A refused token asks the user to sign in again; another status, such as 503, ends in the
    // general error below with its number.
    if (answer->status == 401 || answer->status == 403) {
        co_return fail(AppError::reauth_required("this Minecraft account"));
    }
    co_return fail(AppError::microsoft(fmt::format("Mojang session server refused the proof ({})", answer->status)));
}

}  // namespace

boost::asio::awaitable<Result<Me>> link_minecraft_account(AppState& st, std::string uuid,
                                                          std::chrono::milliseconds join_timeout) {
    const bool mock = st.api->mock_mode.load();
    auto account = st.accounts->find_account(uuid, mock);
    // Checked before the start request, so a uuid that is not stored in this mode opens no
    // challenge.
    if (!account) co_return fail(AppError::no_minecraft_account());

    auto started = co_await api_send_authed(*st.api, authed_post("/me/minecraft/link/start"));
    if (!started) co_return fail(std::move(started.error()));
    auto challenge = read_link_start(*started);
    if (!challenge) co_return fail(std::move(challenge.error()));

    if (!mock) {
        auto token = co_await fresh_minecraft_token(st, uuid);
        if (!token) co_return fail(std::move(token.error()));
        auto joined = co_await join_session(st, *token, uuid, challenge->server_id, join_timeout);
        if (!joined) co_return fail(std::move(joined.error()));
    }

    // The renewal may have brought the account's current name from its profile.
    auto current = st.accounts->find_account(uuid, mock);
    // `account` is the copy taken before the requests. It supplies the name if the record was
    // removed while they ran.
    const std::string& username = current ? current->name : account->name;
    Json finish{{"nonce", challenge->nonce}, {"username", username}};
    auto finished = co_await api_send_authed(*st.api, authed_post("/me/minecraft/link/finish", std::move(finish)));
    if (!finished) co_return fail(std::move(finished.error()));
    // The answer is read only to check that it has the expected form; the user returned comes from
    // the fresh GET below.
    auto linked = read_api_answer<LinkedMinecraft>(*finished);
    if (!linked) co_return fail(std::move(linked.error()));

    co_return co_await api_authed_me(*st.api, HttpMethod::Get, "/me");
}

boost::asio::awaitable<Result<Me>> unlink_minecraft_account(AppState& st, std::string uuid) {
    // Building the path can fail, and then nothing is sent. The uuid is not looked up among the
    // stored accounts.
    auto path = service_path(kLinkedAccountPath, {uuid});
    if (!path) co_return fail(std::move(path.error()));
    auto removed = co_await api_authed_value(*st.api, HttpMethod::Delete, std::move(*path));
    if (!removed) co_return fail(std::move(removed.error()));
    co_return co_await api_authed_me(*st.api, HttpMethod::Get, "/me");
}

}  // namespace vorn
