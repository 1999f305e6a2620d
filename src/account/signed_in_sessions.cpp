/*
 * Lists the account's sessions and ends one by its id, both through authenticated requests. Errors
 * from building the path, sending or reading are handed to the caller unchanged.
 */
#include "account/signed_in_sessions.h"

#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"

namespace vorn {

namespace {

constexpr std::string_view kSessionsPath = "/auth/sessions";
constexpr std::string_view kSessionPath = "/auth/sessions/{}";

}  // namespace

boost::asio::awaitable<Result<std::vector<SessionInfo>>> auth_sessions(AppState& st) {
    ApiRequest request;
    request.path = std::string(kSessionsPath);
    auto answer = co_await api_send_authed(*st.api, std::move(request));
    if (!answer) co_return fail(std::move(answer.error()));
    co_return read_session_list(*answer);
}

boost::asio::awaitable<Result<void>> auth_session_revoke(AppState& st, std::string id) {
    // The id fills the placeholder in the path; if no path can be built, nothing is sent.
    auto path = service_path(kSessionPath, {id});
    if (!path) co_return fail(std::move(path.error()));
    auto answer = co_await api_authed_value(*st.api, HttpMethod::Delete, std::move(*path));
    if (!answer) co_return fail(std::move(answer.error()));
    // Success carries no value: whatever the service answered to the deletion is dropped.
    co_return Result<void>{};
}

}  // namespace vorn
