/*
 * Answers requests about the signed-in account from the mock state. A route table pairs method and
 * path with a handler, which returns a refusal or the current account or consents, changed first
 * where the request asks for it. Checks come before the first change, so a refused request leaves
 * the state as it was. Deleting the account only answers with a date.
 */
#include "api/mock/mock_account_routes.h"

#include <array>
#include <cstdint>

#include "api/mock/mock_json.h"
#include "fsutil/base64.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// Seven days, 604800 seconds, added to the current time to give `purge_after`.
constexpr std::uint64_t kDeletionGraceSeconds = 7 * 24 * 60 * 60;
constexpr std::size_t kMinTwoFactorCodeBytes = 6;
constexpr std::size_t kMaxAvatarBytes = 2 * 1024 * 1024;
// The purposes the user chooses, in the order consent updates apply them.
constexpr std::array<std::string_view, 3> kChosenPurposes = {"ads_personalisation", "analytics", "marketing_email"};

MockResult get_me(MockState& state, const MockRequest&) { return MockReply::json(state.me); }

// A field that is not of the expected type is ignored, not refused, and keeps its old value.
MockResult update_me(MockState& state, const MockRequest& request) {
    const Json& name_value = json_member(*request.body, "display_name");
    std::optional<std::string> new_name;
    if (name_value.is_string()) {
        // The trimmed name is the one checked, compared with the taken names and stored.
        const std::string_view name = trim_unicode(name_value.get_ref<const Json::string_t&>());
        if (auto checked = check_display_name(name); !checked) return std::unexpected(std::move(checked.error()));
        if (display_name_taken(name)) return mock_refusal(409, "display_name_taken");
        new_name = name;
    }
    if (new_name) state.me["display_name"] = std::move(*new_name);
    for (const std::string_view key : {"presence_visible", "presence_share_server"}) {
        const Json& flag = json_member(*request.body, key);
        if (flag.is_boolean()) state.me[std::string(key)] = flag;
    }
    return MockReply::json(state.me);
}

// The password is checked before the two-factor code, so a request wrong in both reports the
// password. The code is judged by its trimmed length alone.
MockResult delete_me(MockState& state, const MockRequest& request) {
    if (auto checked = check_password(state, request); !checked) return std::unexpected(std::move(checked.error()));
    if (json_is_true(state.me, "two_factor_enabled")) {
        const std::string_view code = trim_unicode(body_text(request, "two_factor_code"));
        if (code.empty()) return mock_refusal(401, "two_factor_required");
        if (code.size() < kMinTwoFactorCodeBytes) return mock_refusal(401, "invalid_two_factor");
    }
    // The account is only scheduled: nothing is marked, so signing in again works as before.
    return MockReply::json(Json{{"purge_after", format_utc_iso8601(unix_now() + kDeletionGraceSeconds)}}, 202);
}

// The picture must come as raw bytes; a JSON body gets the same refusal as an empty one. Size is
// tested before format, so a file that is both too large and of an unknown kind answers 413.
MockResult upload_avatar(MockState& state, const MockRequest& request) {
    const auto* raw = std::get_if<ApiBody::Bytes>(&request.raw_body->content);
    if (raw == nullptr || raw->bytes.empty()) return mock_refusal(400, "avatar_missing");
    if (raw->bytes.size() > kMaxAvatarBytes) return mock_refusal(413, "payload_too_large");
    // The type is read from the bytes themselves, not from a header of the request.
    const auto media_type = sniff_image_type(raw->bytes);
    if (!media_type) return mock_refusal(422, "avatar_unsupported_format", "use a PNG, JPEG, WebP or GIF image");

    // The picture is kept inside its own URL, so nothing has to serve it. Base64 turns three bytes
    // into four characters: the largest picture, 2097152 bytes, becomes 2796204.
    std::string url = "data:";
    url += *media_type;
    url += ";base64,";
    url += base64_standard(raw->bytes);
    // Both sizes share one picture. The copy must come before the move, which gives the string
    // away.
    state.me["avatar_url"] = url;
    state.me["avatar_url_small"] = std::move(url);
    return MockReply::json(state.me);
}

// Sets null instead of erasing, so the answer still carries both keys.
MockResult delete_avatar(MockState& state, const MockRequest&) {
    state.me["avatar_url"] = nullptr;
    state.me["avatar_url_small"] = nullptr;
    return MockReply::json(state.me);
}

MockResult get_consents(MockState& state, const MockRequest&) { return MockReply::json(state.consents); }

// Asking for personalised ads without `over_16` refuses the whole update, the other purposes
// included. A purpose whose value is not a boolean keeps its record, and one without a record gets
// none.
MockResult update_consents(MockState& state, const MockRequest& request) {
    if (body_true(request, "ads_personalisation") && !json_is_true(state.me, "over_16"))
        return mock_refusal(422, "minor_no_personalised_ads",
                            "personalised ads are not available for accounts under 16");
    // The body's policy_version is not read: a choice is always made under the current policy.
    const Json policy_version = json_member(state.consents, "current_policy_version");
    // Taken once, so purposes changed together carry the same time.
    const std::string now = mock_now_text();
    if (!json_member(state.consents, "consents").is_array()) return MockReply::json(state.consents);
    Json& records = state.consents["consents"];
    for (const std::string_view purpose : kChosenPurposes) {
        const Json& granted = json_member(*request.body, purpose);
        if (!granted.is_boolean()) continue;
        for (Json& record : records) {
            if (json_str_or_empty(record, "purpose") != purpose) continue;
            // The record is replaced whole, not merged; only the first record of a purpose is
            // changed.
            record = Json{{"purpose", purpose}, {"granted", granted}, {"policy_version", policy_version}, {"at", now}};
            break;
        }
    }
    return MockReply::json(state.consents);
}

// PUT and POST on the avatar share a handler, so either replaces the picture.
constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "me", true, get_me},
    {HttpMethod::Patch, "me", true, update_me},
    {HttpMethod::Delete, "me", true, delete_me},
    {HttpMethod::Put, "me/avatar", true, upload_avatar},
    {HttpMethod::Post, "me/avatar", true, upload_avatar},
    {HttpMethod::Delete, "me/avatar", true, delete_avatar},
    {HttpMethod::Get, "me/consents", true, get_consents},
    {HttpMethod::Put, "me/consents", true, update_consents},
};

}  // namespace

std::span<const MockRoute> mock_account_routes() { return kRoutes; }

}  // namespace vorn
