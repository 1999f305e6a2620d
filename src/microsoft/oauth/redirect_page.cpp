/*
 * Decides what one HTTP request on the loopback listener means for the browser sign-in and builds
 * the answer sent back. A gathered head runs through checks in order, path, state, then error or
 * code, and the first that settles it returns a verdict. Only verdicts reached after the state
 * matched can carry an outcome, so stray requests get a page without ending the wait.
 */
#include "microsoft/oauth/redirect_page.h"

#include <map>

#include <fmt/format.h>
#include <sodium.h>

#include "fsutil/unicode_text.h"
#include "microsoft/oauth/web_url.h"

namespace vorn {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kSuccessAccent = "#22C3F0";
constexpr std::string_view kFailureAccent = "#EF4444";
constexpr std::string_view kAccessDenied = "access_denied";

// The state is the sign-in's secret: compared without leaking where it first differs.
bool same_state(std::string_view a, std::string_view b) {
    // The size test comes first because sodium_memcmp reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view reason_phrase(std::uint16_t status) {
    if (status == 200) return "OK";
    if (status == 404) return "Not Found";
    return "Bad Request";
}

// Leaves outcome empty, so the verdict keeps the listener going unless the caller fills outcome
// in.
RedirectVerdict answer(std::uint16_t status, std::string_view message) {
    RedirectVerdict verdict;
    verdict.status = status;
    verdict.message = message;
    return verdict;
}

}  // namespace

bool redirect_head_complete(std::string_view gathered) {
    // The limit is exclusive: 16384 bytes without a blank line still wait for more, 16385 stop the
    // gathering.
    return gathered.size() > kRedirectHeadLimit || gathered.find(kHeadEnd) != std::string_view::npos;
}

RedirectVerdict judge_redirect_request(std::string_view head, std::string_view expected_path,
                                       std::string_view expected_state) {
    const std::string text = utf8_lossy(head);
    std::string_view line = text;
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto pieces = split_unicode_white_space(line);
    // For "GET /cb?code=7 HTTP/1.1" the second piece is the target; a line with fewer than two
    // pieces is judged as a request for "/".
    const std::string_view target = pieces.size() >= 2 ? pieces[1] : std::string_view("/");

    const auto url = parse_web_url(fmt::format("http://localhost{}", target));
    if (!url) return answer(400, kRedirectBadRequest);
    // Dot segments are resolved by now but other escapes are not, so "/x/../cb" equals "/cb" while
    // "/%63b" does not.
    if (url->path != expected_path) return answer(404, kRedirectNotFound);

    std::map<std::string, std::string, std::less<>> query;
    if (url->query) {
        // A repeated name keeps its last value.
        for (auto& [name, value] : parse_form_pairs(*url->query)) query[std::move(name)] = std::move(value);
    }
    const auto state = query.find("state");
    // Checked before error and code, so a request lacking the right state can neither finish nor
    // cancel the sign-in.
    if (state == query.end() || !same_state(state->second, expected_state)) {
        return answer(400, kRedirectInvalidLink);
    }

    // An error wins over a code in the same request.
    if (const auto error = query.find("error"); error != query.end()) {
        auto verdict = answer(200, kRedirectFailed);
        if (error->second == kAccessDenied) {
            verdict.outcome = fail(AppError::cancelled());
        } else {
            const auto description = query.find("error_description");
            verdict.outcome = fail(AppError::microsoft(description != query.end() ? description->second : error->second));
        }
        return verdict;
    }
    if (const auto code = query.find("code"); code != query.end()) {
        auto verdict = answer(200, kRedirectSignedIn);
        verdict.success_page = true;
        verdict.outcome = code->second;
        return verdict;
    }
    return answer(400, kRedirectBadRequest);
}

std::string redirect_page_html(std::string_view message, bool success_page) {
    const std::string_view colour = success_page ? kSuccessAccent : kFailureAccent;
    // The accent gets two alpha digits appended, so #22C3F0 becomes #22C3F033; the message goes in
    // unescaped and must hold no markup.
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorn Client</title></head>"
        "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#0A0D14;color:#E6EDF7;"
        "font:16px system-ui,sans-serif\">"
        "<div style=\"text-align:center;padding:32px;border-radius:14px;background:#121722;"
        "border:1px solid {0}33;box-shadow:0 0 40px {0}22\">"
        "<div style=\"font-size:20px;font-weight:700;color:{0};margin-bottom:8px\">Vorn Client</div>"
        "<div>{1}</div></div></body></html>",
        colour, message);
}

std::string redirect_response(std::uint16_t status, std::string_view message, bool success_page) {
    const std::string page = redirect_page_html(message, success_page);
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
        status, reason_phrase(status), page.size(), page);
}

}  // namespace vorn
