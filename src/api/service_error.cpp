/*
 * Turns a failed service answer into the one AppError the launcher reports. The body is first read
 * strictly into a Problem, where one broken member discards the whole body, and then its code and
 * detail are looked up, with older-style members as a second choice. Outcomes that callers must
 * act on (two-factor, lost session, rate limit) are decided before a sentence is chosen. What
 * remains gets its text from the sorted code table or, for an unknown code, from the detail, title
 * or status. There is no shared mutable state.
 */
#include "api/service_error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace vorn {

namespace {

// The launcher's own sentence for every service error code it knows, sorted by code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 52> kCodeMessages = {{
    {"account_pending_deletion", "This account is scheduled for deletion"},
    {"age_requirement_not_met", "You do not meet the minimum age to create an account in your country"},
    {"already_friends", "You're already friends"},
    {"cannot_block_self", "You cannot block yourself"},
    {"cannot_friend_self", "You cannot add yourself"},
    {"cosmetic_not_owned", "You don't own that cosmetic"},
    {"current_password_required", "Enter your current password"},
    {"database_busy", "The service is busy - please try again shortly"},
    {"display_name_taken", "That display name is taken"},
    {"email_not_verified", "Please verify your email address first"},
    {"email_taken", "That email address is already in use"},
    {"if_match_required", "The sync request had no base revision"},
    {"internal", "The Vorn servers had a problem - try again shortly"},
    {"invalid_birth_year", "Enter your year of birth"},
    {"invalid_code", "That code is not valid"},
    {"invalid_country", "Choose your country"},
    {"invalid_credentials", "Wrong email or password"},
    {"invalid_display_name", "Display names are 3-16 letters, digits or underscores"},
    {"invalid_email", "Enter a valid email address"},
    {"invalid_minecraft_name", "That is not a valid Minecraft name"},
    {"invalid_or_expired_nonce", "The link request expired - please try again"},
    {"invalid_or_expired_token", "This code is invalid or has expired - request a new one"},
    {"invalid_refresh_token", "Your session has expired - please sign in again"},
    {"invalid_sync_key", "Invalid sync key"},
    {"invalid_token", "Your session has expired - please sign in again"},
    {"invalid_two_factor", "That code is not valid - try again or use a recovery code"},
    {"minecraft_already_linked", "That Minecraft account is linked to another Vorn account"},
    {"minor_no_personalised_ads", "Personalised ads are not available for accounts under 16"},
    {"missing_token", "Your session has expired - please sign in again"},
    {"mojang_bad_response", "Mojang's servers are not answering - try again later"},
    {"mojang_unavailable", "Mojang's servers are not answering - try again later"},
    {"mojang_verification_failed", "Mojang could not confirm that you own this Minecraft account"},
    {"no_pending_two_factor", "Start the two-factor setup again"},
    {"not_found", "Not found"},
    {"password_blank", "The password cannot be only spaces"},
    {"password_breached", "This password appears in known data breaches - please choose another one"},
    {"password_too_long", "That password is too long"},
    {"password_too_short", "Use at least 10 characters for your password"},
    {"payload_too_large", "That is too large to upload"},
    {"payments_coming_soon", "Payments are coming soon."},
    {"rate_limited", "Too many attempts - try again in a moment"},
    {"rate_limiter_unavailable", "The service is busy - please try again shortly"},
    {"revision_conflict", "Changed on another device"},
    {"terms_not_accepted", "You need to accept the terms of service"},
    {"too_many_friends", "Your friends list is full"},
    {"too_many_linked_accounts", "You have linked the maximum number of Minecraft accounts"},
    {"too_many_pending_requests", "You have too many pending friend requests"},
    {"too_many_sync_keys", "Too many synced items"},
    {"two_factor_already_enabled", "Two-factor authentication is already on"},
    {"two_factor_not_enabled", "Two-factor authentication is not on"},
    {"user_blocked", "You blocked this user - unblock them first"},
    {"wrong_slot", "That cosmetic does not go in that slot"},
}};

// Same sentence as the `internal` entry of the table, so a 5xx without a known code reads alike;
// change both together.
constexpr std::string_view kServerProblem = "The Vorn servers had a problem - try again shortly";

// Binary search, so a table entry placed out of order can be missed with no build error. The view
// returned points into the static table and stays valid for the whole run. An empty code finds
// nothing.
std::optional<std::string_view> known_code_message(std::string_view code) {
    auto it = std::lower_bound(kCodeMessages.begin(), kCodeMessages.end(), code,
                               [](const auto& entry, std::string_view c) { return entry.first < c; });
    // lower_bound gives the first entry not less than `code`, which need not be a match:
    // "not_fount" lands on "password_blank". Hence the equality test.
    if (it == kCodeMessages.end() || it->first != code) return std::nullopt;
    return it->second;
}

// The result is a view into the caller's text, so it must not outlive it; text of white space only
// gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // For " 30 " first is 1 and the last match is 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// "30", "+7"; anything else (dates, negatives, fractions, overflow) gives none.
std::optional<std::uint64_t> read_retry_after(const HttpHeaders& headers) {
    auto header = find_header(headers, "retry-after");
    if (!header) return std::nullopt;
    auto text = trim(*header);
    // from_chars accepts no plus sign, so one is taken off here; "++7" still fails because its
    // second plus remains.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is not a digit, so "30s" would read as
    // 30 without the end check. Overflow shows up in `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// False means the member spoils the whole body: it is repeated or is not a string, null included.
// A missing member is fine and leaves `out` as it was.
bool read_text_member(const Json& body, const JsonDoc& doc, std::string_view key, std::string& out) {
    if (doc.key_repeated(body, key)) return false;
    auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// All or nothing: a fault in one known member gives no Problem at all, so a half-read body never
// reaches the mapping.
std::optional<Problem> read_problem_strict(std::string_view text) {
    auto doc = parse_json_doc(text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    const Json& body = doc->value;
    Problem p;
    if (!read_text_member(body, *doc, "type", p.type) || !read_text_member(body, *doc, "title", p.title) ||
        !read_text_member(body, *doc, "code", p.code)) {
        return std::nullopt;
    }
    // These two do not pass through read_text_member, so their repeats are refused here. Unknown
    // members are not checked for repeats.
    if (doc->key_repeated(body, "status") || doc->key_repeated(body, "detail")) return std::nullopt;
    if (auto it = body.find("status"); it != body.end()) {
        // Negative numbers and fractions such as 404.0 are refused; a non-negative number is
        // accepted whether it is held as signed or unsigned.
        if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) return std::nullopt;
        auto status = it->get<std::uint64_t>();
        // Must come before the cast: 65936 would otherwise wrap to 400 and look like a real
        // status.
        if (status > 65535) return std::nullopt;
        p.status = static_cast<std::uint16_t>(status);
    }
    // A null detail counts as missing, whereas a null type, title or code makes the body fail.
    if (auto it = body.find("detail"); it != body.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        p.detail = it->get<std::string>();
    }
    // map_service_error later looks in `others` for "error", "message" and "current_rev", so a
    // name added to this exclusion list is no longer found there.
    for (const auto& [key, value] : body.items()) {
        if (key != "type" && key != "title" && key != "status" && key != "detail" && key != "code") {
            p.others[key] = value;
        }
    }
    return p;
}

// Lenient, unlike read_text_member: a value of the wrong type counts as missing and does not spoil
// the rest.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Used only when the code has no sentence of its own. The order is detail, then title, then a
// sentence by status.
std::string fallback_message(std::uint16_t status, const Problem& p, const std::string& code,
                             const std::optional<std::string>& detail) {
    if (detail && !detail->empty()) return *detail;
    // The title speaks only when there is no code: a 409 with an unknown code and a title, but no
    // detail, gives "That already exists".
    if (!p.title.empty() && code.empty()) return p.title;
    switch (status) {
        case 401: return "Wrong email or password";
        case 403: return "You don't have permission to do that";
        case 404: return "Not found";
        case 409: return "That already exists";
        default: break;
    }
    if (status >= 500 && status <= 599) return std::string(kServerProblem);
    return fmt::format("Request failed ({})", status);
}

}  // namespace

// An unreadable body, such as an HTML error page, becomes the empty Problem, so the error is then
// mapped from status and headers alone.
Problem read_problem(std::string_view body) { return read_problem_strict(body).value_or(Problem{}); }

AppError map_service_error(std::uint16_t status, const HttpHeaders& headers, std::string_view body, bool bearer_sent) {
    auto retry_after = read_retry_after(headers);
    Problem p = read_problem(body);

    // A non-empty "code" wins over "error"; with neither, the code is empty and the later steps go
    // by status.
    std::string code = !p.code.empty() ? p.code : text_member(p.others, "error").value_or("");
    // A detail that is present but empty still hides "message"; fallback_message then skips it.
    std::optional<std::string> detail = p.detail ? p.detail : text_member(p.others, "message");

    // Tested before the status, so this answer keeps its own kind whichever status carries it.
    if (code == "two_factor_required") return AppError::two_factor_required();
    // This kind makes api_send_authed refresh the session, so it is kept for a 401 that concerns
    // the token sent. A 401 for "invalid_credentials" or "current_password_required" goes on to
    // the table and stays an ordinary API error.
    if (bearer_sent && status == 401 && (code.empty() || code == "invalid_token" || code == "missing_token")) {
        return AppError::unauthorized();
    }
    // A 429 wins over the code, so the table's "rate_limited" sentence appears only under another
    // status.
    if (status == 429) return AppError::rate_limited(retry_after);

    std::string message;
    if (auto known = known_code_message(code)) {
        message = std::string(*known);
    } else {
        message = fallback_message(status, p, code, detail);
    }
    if (code == "revision_conflict") {
        // The number is added only if it is an integer that fits a signed 64-bit value: 7 gives
        // "Changed on another device (current revision 7)", while 9223372036854775808 leaves the
        // sentence plain.
        auto rev = p.others.find("current_rev");
        // nlohmann counts unsigned numbers as integers too; those above the signed range don't fit.
        if (rev != p.others.end() && rev->is_number_integer()) {
            bool fits = !rev->is_number_unsigned() ||
                        rev->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
            if (fits) message = fmt::format("{} (current revision {})", message, rev->dump());
        }
    }
    // The status reported is the one passed in; the "status" member of the body is not consulted.
    return AppError::api(status, std::move(code), std::move(message));
}

}  // namespace vorn
