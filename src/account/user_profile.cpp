/*
 * Fetches the user record and changes the display name or avatar, handing back the record from the
 * service's answer each time. New values pass a local check first, and a refusal there ends the
 * call before any request. The avatar arrives as base64 text but goes out as raw bytes.
 */
#include "account/user_profile.h"

#include <sodium.h>

#include "account/account_input.h"
#include "api/mock/mock_router.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"

namespace vorn {

namespace {

constexpr std::size_t kMinDisplayNameBytes = 3;
constexpr std::size_t kMaxDisplayNameBytes = 16;
constexpr std::size_t kMaxAvatarBytes = 2 * 1024 * 1024;

constexpr std::string_view kMePath = "/me";
constexpr std::string_view kAvatarPath = "/me/avatar";

}  // namespace

Result<std::string> checked_display_name(std::string_view name) {
    std::string trimmed = trimmed_text(name);
    // Length is measured in bytes after trimming, so spaces around a name neither help it reach
    // the minimum nor push it over the maximum.
    if (trimmed.size() < kMinDisplayNameBytes || trimmed.size() > kMaxDisplayNameBytes || !is_name_text(trimmed)) {
        return fail(AppError::invalid("Display names are 3-16 letters, digits or underscores"));
    }
    return trimmed;
}

Result<std::string> decoded_avatar(std::string_view data_base64) {
    const std::string_view text = trim_unicode(data_base64);
    // Every four characters decode to at most three bytes, and the extra three cover a remainder.
    // "TQ==" gets 6 bytes of room and uses 1.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters are skipped, the padding is required and the unused bits must be zero: only
    // the canonical text of a file decodes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail(AppError::invalid("That file could not be read"));
    }
    // Empty text decodes without an error, so the empty file needs its own check.
    if (length == 0) return fail(AppError::invalid("That file is empty"));
    // The limit applies to the decoded picture, not to the base64 text, which is about a third
    // longer. Exactly 2,097,152 bytes pass.
    if (length > kMaxAvatarBytes) return fail(AppError::invalid("Pictures can be at most 2 MB"));
    // Cuts off the unused zero bytes of the buffer, which would otherwise be uploaded as part of
    // the picture.
    bytes.resize(length);
    return bytes;
}

boost::asio::awaitable<Result<Me>> me_get(AppState& st) {
    co_return co_await api_authed_me(*st.api, HttpMethod::Get, std::string(kMePath));
}

boost::asio::awaitable<Result<Me>> me_update(AppState& st, std::string display_name) {
    auto name = checked_display_name(display_name);
    if (!name) co_return fail(std::move(name.error()));
    Json body{{"display_name", std::move(*name)}};
    co_return co_await api_authed_me(*st.api, HttpMethod::Patch, std::string(kMePath), std::move(body));
}

boost::asio::awaitable<Result<Me>> avatar_upload(AppState& st, std::string data_base64) {
    auto bytes = decoded_avatar(data_base64);
    if (!bytes) co_return fail(std::move(bytes.error()));
    ApiRequest request;
    request.method = HttpMethod::Put;
    request.path = std::string(kAvatarPath);
    request.body = ApiBody::raw(std::move(*bytes));
    auto answer = co_await api_send_authed(*st.api, std::move(request));
    if (!answer) co_return fail(std::move(answer.error()));
    // This request has a raw body and so is built by hand; its answer is therefore read into the
    // record here, which api_authed_me does for the others.
    co_return read_me(*answer);
}

boost::asio::awaitable<Result<Me>> avatar_remove(AppState& st) {
    co_return co_await api_authed_me(*st.api, HttpMethod::Delete, std::string(kAvatarPath));
}

}  // namespace vorn
