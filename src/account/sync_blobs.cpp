/*
 * Reads and writes one text blob per key, with a revision number guarding against lost updates. A
 * read returns the blob together with the revision found in the headers; the caller passes that
 * number back as the base of its next write, which sends it as an If-Match condition. The write's
 * answer supplies the new revision, which must replace the old one before writing again.
 */
#include "account/sync_blobs.h"

#include <charconv>

#include <glib.h>

#include "account/account_input.h"
#include "api/session.h"
#include "app/app_state.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

constexpr std::string_view kBlobPath = "/me/sync/{}";
constexpr std::string_view kRevisionHeader = "vorn-revision";
constexpr std::string_view kEntityTagHeader = "etag";
constexpr std::string_view kIfMatchHeader = "if-match";
constexpr std::string_view kWeakPrefix = "W/";
constexpr std::uint16_t kStatusNotFound = 404;

// Accepts the plain and the entity tag form alike: both 12 and W/"12" give 12. Wrappers are peeled
// from the outside in, so the weak prefix has to go before the quotes.
std::optional<std::uint64_t> parse_revision(std::string_view value) {
    std::string text = trimmed_text(value);
    std::string_view rest = text;
    while (rest.starts_with(kWeakPrefix)) rest.remove_prefix(kWeakPrefix.size());
    while (rest.starts_with('"')) rest.remove_prefix(1);
    while (rest.ends_with('"')) rest.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign, so it is removed by hand.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t revision = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), revision);
    // Parsing must use up the whole text: "12a" stops early and is refused, as is a number beyond
    // 64 bits.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return revision;
}

}  // namespace

std::optional<std::uint64_t> sync_revision_of(const HttpHeaders& headers) {
    // A revision header that does not read is not made up for by the entity tag.
    auto value = find_header(headers, kRevisionHeader);
    if (!value) value = find_header(headers, kEntityTagHeader);
    if (!value) return std::nullopt;
    return parse_revision(*value);
}

boost::asio::awaitable<Result<std::optional<SyncBlob>>> sync_get(AppState& st, std::string key) {
    auto path = service_path(kBlobPath, {key});
    if (!path) co_return fail(std::move(path.error()));
    ApiRequest request;
    request.path = std::move(*path);
    auto answer = co_await api_send_authed(*st.api, std::move(request));
    if (!answer) {
        // A missing blob is a normal result, so only this status from the service becomes an empty
        // success; every other error is passed on.
        if (answer.error().kind == ErrorKind::Api && answer.error().status == kStatusNotFound) {
            co_return std::optional<SyncBlob>{};
        }
        co_return fail(std::move(answer.error()));
    }
    // The raw headers still hold values that the client's text filter drops. With the filtered
    // ones, an unreadable revision header would look absent and the entity tag would be used
    // instead.
    auto revision = sync_revision_of(answer->raw_headers);
    if (!revision) co_return fail(AppError::internal("sync answer without a revision"));
    // The explicit length makes a NUL byte inside the body fail too, rather than end the check
    // early.
    if (!g_utf8_validate_len(answer->body.data(), answer->body.size(), nullptr)) {
        co_return fail(AppError::internal("sync blob is not UTF-8 text"));
    }
    co_return SyncBlob{std::move(key), *revision, std::move(answer->body), std::nullopt};
}

boost::asio::awaitable<Result<SyncBlob>> sync_put(AppState& st, std::string key, std::string data,
                                                  std::uint64_t base_revision) {
    // Exactly 1,048,576 bytes still pass; the limit is on bytes, not characters.
    if (data.size() > kMaxSyncBlobBytes) co_return fail(AppError::invalid("sync blob exceeds 1 MiB"));
    auto path = service_path(kBlobPath, {key});
    if (!path) co_return fail(std::move(path.error()));
    ApiRequest request;
    request.method = HttpMethod::Put;
    request.path = std::move(*path);
    request.extra_headers.emplace_back(std::string(kIfMatchHeader), quoted_revision(base_revision));
    // Passed without a move because the returned blob takes the same text further down.
    request.body = ApiBody::raw(data);
    auto answer = co_await api_send_authed(*st.api, std::move(request));
    if (!answer) co_return fail(std::move(answer.error()));
    auto written = read_sync_revision(*answer);
    if (!written) co_return fail(std::move(written.error()));
    // Revisions count up from 0; a negative one could only be handed on to the page wrapped round.
    if (written->rev < 0) {
        co_return fail(error_from_json(fmt::format("invalid value: integer `{}`, expected a revision of 0 or more",
                                                   written->rev)));
    }
    // The check above rules out negatives, so the cast keeps the value. The time is this
    // computer's clock after the answer arrived, not one sent by the service.
    co_return SyncBlob{std::move(key), static_cast<std::uint64_t>(written->rev), std::move(data), format_utc_iso8601(unix_now())};
}

}  // namespace vorn
