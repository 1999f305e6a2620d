/*
 * Saves the service's copy of the account's data as a dated file, and asks the service to delete
 * the account. Both coroutines send their request through the signed-in client and return at the
 * first failure. Deletion refuses an empty password before sending anything, and ends the local
 * session only after the service's answer has been read.
 */
#include "account/data_rights.h"

#include "account/account_input.h"
#include "account/export_file.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"
#include "fsutil/known_folders.h"
#include "fsutil/paths.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

constexpr std::string_view kExportPath = "/me/export";
constexpr std::string_view kMePath = "/me";
constexpr std::size_t kDateChars = 10;  // "YYYY-MM-DD"

}  // namespace

boost::asio::awaitable<Result<std::string>> data_export(AppState& st) {
    auto document = co_await api_authed_value(*st.api, HttpMethod::Get, std::string(kExportPath));
    if (!document) co_return fail(std::move(document.error()));
    // Rendered before the file is created, so a failure here leaves nothing on disk.
    auto content = json_pretty(*document);
    if (!content) co_return fail(std::move(content.error()));

    const std::filesystem::path folder = user_downloads_dir().value_or(st.paths.app_dir);
    // The day is in UTC, so it can differ from the user's local date: "2026-01-01T00:00:00Z" gives
    // "2026-01-01".
    const std::string date = format_utc_iso8601(unix_now()).substr(0, kDateChars);
    // A document of a few kilobytes: written here rather than on the blocking pool.
    auto written = write_export_file(folder, date, *content);
    if (!written) co_return fail(std::move(written.error()));
    co_return path_display_text(*written);
}

Result<Json> deletion_body(const std::string& password, const std::optional<std::string>& two_factor_code) {
    // The password is not trimmed, so one made of spaces is sent as typed.
    if (password.empty()) return fail(AppError::invalid("Enter your password to confirm"));
    Json body{{"password", password}};
    if (auto code = optional_code(two_factor_code)) body["two_factor_code"] = std::move(*code);
    return body;
}

boost::asio::awaitable<Result<DeletionScheduled>> account_delete(AppState& st, std::string password,
                                                                 std::optional<std::string> two_factor_code) {
    auto body = deletion_body(password, two_factor_code);
    if (!body) co_return fail(std::move(body.error()));
    ApiRequest request;
    request.method = HttpMethod::Delete;
    request.path = std::string(kMePath);
    request.body = ApiBody::json(std::move(*body));
    auto answer = co_await api_send_authed(*st.api, std::move(request));
    if (!answer) co_return fail(std::move(answer.error()));
    auto scheduled = read_deletion_scheduled(*answer);
    if (!scheduled) co_return fail(std::move(scheduled.error()));

    // Presence stops before the session it belongs to is dropped. If dropping fails, the command
    // reports that error although the deletion is already scheduled.
    stop_presence(st.presence);
    auto dropped = co_await store_session(*st.api, std::nullopt);
    if (!dropped) co_return fail(std::move(dropped.error()));
    co_return std::move(*scheduled);
}

}  // namespace vorn
