/*
 * Checks the local web endpoint that receives the browser after a Microsoft sign-in, from raw
 * request text to the bytes of the answer. One function tells when enough of a request has
 * arrived, a second judges its head against the expected path and state, and a third renders the
 * answer page. The verdict carries the status, message and page style for the browser, plus an
 * outcome that is set only when the request ends the sign-in. The functions are called directly
 * with strings, so no socket is involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "microsoft/oauth/redirect_page.h"

namespace vorn {
namespace {

// It is 32 characters long, so the cut to 31 below drops just the last one. Having only letters
// and digits, it can stand in a query without escaping.
constexpr std::string_view kState = "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFi";

// The target is inserted as given, which lets cases pass ones that do not begin with a slash.
std::string head_for(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost:3160\r\n\r\n";
}

// An empty outcome is what marks a request as stray: the browser gets an answer, but the sign-in
// neither succeeds nor fails because of it.
TEST(RedirectRequest, StrayRequestsAreAnsweredAndKeepTheListenerGoing) {
    const std::string state(kState);
    // The rows show the order of the checks. A wrong path gives 404 even with the right state and
    // a code. Next the state must match in full, and when it is repeated the last one counts. Only
    // then does a missing code or error matter, with a different message. The stale state replaces
    // the first five characters and keeps the length, so a comparison of lengths would not catch
    // it. A code after # is not part of the query and is not found.
    const struct {
        const char* label;
        std::string head;
        std::uint16_t status;
        std::string_view message;
    } cases[] = {
        {"favicon", head_for("/favicon.ico"), 404, kRedirectNotFound},
        {"other letter case", head_for("/AUTH?state=" + state + "&code=c"), 404, kRedirectNotFound},
        {"trailing slash", head_for("/auth/?state=" + state + "&code=c"), 404, kRedirectNotFound},
        {"method only: target /", "GET\r\n\r\n", 404, kRedirectNotFound},
        {"nothing arrived: target /", "", 404, kRedirectNotFound},
        {"empty host after credentials", head_for("@/auth?state=" + state + "&code=c"), 400, kRedirectBadRequest},
        {"port not a number", head_for(":ab/auth"), 400, kRedirectBadRequest},
        {"port out of range", head_for(":99999/auth"), 400, kRedirectBadRequest},
        {"no query", head_for("/auth"), 400, kRedirectInvalidLink},
        {"empty query", head_for("/auth?"), 400, kRedirectInvalidLink},
        {"no state", head_for("/auth?code=abc"), 400, kRedirectInvalidLink},
        {"stale state", head_for("/auth?state=older" + state.substr(5) + "&code=abc"), 400, kRedirectInvalidLink},
        {"state prefix only", head_for("/auth?state=" + state.substr(0, 31) + "&code=abc"), 400, kRedirectInvalidLink},
        {"state repeated, last one wrong", head_for("/auth?state=" + state + "&state=x&code=abc"), 400,
         kRedirectInvalidLink},
        {"neither code nor error", head_for("/auth?state=" + state), 400, kRedirectBadRequest},
        {"code only in the fragment", head_for("/auth?state=" + state + "#code=abc"), 400, kRedirectBadRequest},
    };
    for (const auto& c : cases) {
        const auto verdict = judge_redirect_request(c.head, "/auth", kState);
        EXPECT_EQ(verdict.status, c.status) << c.label;
        EXPECT_EQ(verdict.message, c.message) << c.label;
        EXPECT_FALSE(verdict.success_page) << c.label;
        EXPECT_FALSE(verdict.outcome.has_value()) << c.label;
    }
}

TEST(RedirectRequest, TheRightStateFinishesWithTheCodeOrTheError) {
    const std::string state(kState);
    // Values are form-decoded: in a%2Bb+c%2F%3D the escaped %2B becomes a plus and the bare plus a
    // blank, giving "a+b c/=". The code access_denied becomes a cancellation whatever its
    // description says. Other errors use the description if the parameter is present, even when
    // empty, and the error code if not. The byte FF is not valid UTF-8 and turns into EF BF BD,
    // the replacement character. That literal is split before "byte" because b is a hex digit and
    // would be read into the escape.
    const struct {
        const char* label;
        std::string target;
        Result<std::string> outcome;
    } cases[] = {
        {"code", "/auth?code=M.C5_BAY.2.U.abc&state=" + state, std::string("M.C5_BAY.2.U.abc")},
        {"code form-decoded", "/auth?state=" + state + "&code=a%2Bb+c%2F%3D", std::string("a+b c/=")},
        {"dot segments before the path", "/x/../auth?state=" + state + "&code=c1", std::string("c1")},
        {"consent denied", "/auth?state=" + state + "&error=access_denied&error_description=The+user+said+no",
         fail(AppError::cancelled())},
        {"error with description", "/auth?state=" + state + "&error=server_error&error_description=AADSTS1%3A+down",
         fail(AppError::microsoft("AADSTS1: down"))},
        {"error without description", "/auth?state=" + state + "&error=temporarily_unavailable",
         fail(AppError::microsoft("temporarily_unavailable"))},
        {"empty description still counts", "/auth?state=" + state + "&error=server_error&error_description=",
         fail(AppError::microsoft(""))},
        {"error wins over code", "/auth?code=abc&state=" + state + "&error=invalid_scope",
         fail(AppError::microsoft("invalid_scope"))},
        {"invalid UTF-8 replaced", "/auth?state=" + state + "&error=x&error_description=bad%FFbyte",
         fail(AppError::microsoft("bad\xEF\xBF\xBD" "byte"))},
    };
    for (const auto& c : cases) {
        const auto verdict = judge_redirect_request(head_for(c.target), "/auth", kState);
        ASSERT_TRUE(verdict.outcome.has_value()) << c.label;
        EXPECT_EQ(*verdict.outcome, c.outcome) << c.label;
        // A failed sign-in is answered with 200 too. The browser's request itself was in order, so
        // only the message and page style tell the two apart.
        EXPECT_EQ(verdict.status, 200) << c.label;
        EXPECT_EQ(verdict.success_page, c.outcome.has_value()) << c.label;
        EXPECT_EQ(verdict.message, c.outcome ? kRedirectSignedIn : kRedirectFailed) << c.label;
    }
}

TEST(RedirectRequest, OnlyTheRequestLineCountsAndItsWhiteSpaceMayBeAnyUnicodeBlank) {
    const std::string good = "/auth?state=" + std::string(kState) + "&code=c2";
    // In "runs of blanks" a no-break space stands between the target and the version. Were it not
    // taken as white space, it would stick to the query and the code would no longer be exactly
    // "c2". The last row passes "/" as the expected path, showing that the path comes from the
    // caller and is not fixed to /auth.
    const struct {
        const char* label;
        std::string head;
        std::string_view expected_path;
    } cases[] = {
        {"bare line feeds", "GET " + good + " HTTP/1.1\nHost: evil.test\n\n", "/auth"},
        {"no version", "GET " + good + "\r\n\r\n", "/auth"},
        {"runs of blanks", "  GET \t " + good + "\u00a0 HTTP/1.1\r\n\r\n", "/auth"},
        {"head cut off after the line", "GET " + good + " HTTP/1.1\r\nHost: loc", "/auth"},
        {"root path expected", "GET /?state=" + std::string(kState) + "&code=c2 HTTP/1.1\r\n\r\n", "/"},
    };
    for (const auto& c : cases) {
        const auto verdict = judge_redirect_request(c.head, c.expected_path, kState);
        ASSERT_TRUE(verdict.outcome.has_value()) << c.label;
        EXPECT_EQ(*verdict.outcome, std::string("c2")) << c.label;
    }
    // A header line that looks like the redirect is not read.
    const auto header_only = judge_redirect_request("GET /favicon.ico HTTP/1.1\r\nX: /auth?state=" +
                                                        std::string(kState) + "&code=c\r\n\r\n",
                                                    "/auth", kState);
    EXPECT_EQ(header_only.status, 404);
}

// A head is complete once a blank line appears anywhere in the text, so bytes that follow it do no
// harm.
TEST(RedirectHead, GatheringStopsAtTheBlankLineOrPastTheLimit) {
    EXPECT_FALSE(redirect_head_complete(""));
    EXPECT_FALSE(redirect_head_complete("GET / HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(redirect_head_complete("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(redirect_head_complete("GET / HTTP/1.1\r\n\r\ntrailing body"));
    EXPECT_FALSE(redirect_head_complete("GET / HTTP/1.1\n\n")) << "only CR LF CR LF ends a head";
    // Exactly the limit still waits for more, and one byte over it ends the gathering. Without
    // this bound a sender that never sends a blank line would keep the reader collecting.
    EXPECT_FALSE(redirect_head_complete(std::string(kRedirectHeadLimit, 'a')));
    EXPECT_TRUE(redirect_head_complete(std::string(kRedirectHeadLimit + 1, 'a')));
}

TEST(RedirectPage, SuccessAnswerIsExactToTheByte) {
    // The page is spelled out in full instead of being built from shared constants, so any change
    // to the markup shows up here. The accent 22C3F0 also appears with 33 and 22 appended, which
    // in CSS are opacity digits.
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorn Client</title></head>"
        "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#0A0D14;color:#E6EDF7;"
        "font:16px system-ui,sans-serif\"><div style=\"text-align:center;padding:32px;border-radius:14px;"
        "background:#121722;border:1px solid #22C3F033;box-shadow:0 0 40px #22C3F022\"><div style=\"font-size:20px;"
        "font-weight:700;color:#22C3F0;margin-bottom:8px\">Vorn Client</div><div>Signed in. You can close this tab "
        "and return to Vorn Client.</div></div></body></html>";
    // Content-Length is taken from the expected page, so header and body have to agree. A wrong
    // length would make the browser cut the page or wait for more.
    EXPECT_EQ(redirect_response(200, kRedirectSignedIn, true),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) +
                  "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + page);
}

TEST(RedirectPage, OtherAnswersUseTheRedAccentAndTheirReasonPhrase) {
    // The first row pairs status 200 with the failure style: the accent follows the flag passed to
    // redirect_response, not the status.
    const struct {
        std::uint16_t status;
        std::string_view message;
        const char* status_line;
    } cases[] = {
        {200, kRedirectFailed, "HTTP/1.1 200 OK\r\n"},
        {404, kRedirectNotFound, "HTTP/1.1 404 Not Found\r\n"},
        {400, kRedirectInvalidLink, "HTTP/1.1 400 Bad Request\r\n"},
        {400, kRedirectBadRequest, "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        const auto response = redirect_response(c.status, c.message, false);
        EXPECT_TRUE(response.starts_with(c.status_line)) << response;
        EXPECT_NE(response.find("border:1px solid #EF444433;box-shadow:0 0 40px #EF444422"), std::string::npos);
        EXPECT_NE(response.find("color:#EF4444;margin-bottom:8px"), std::string::npos);
        EXPECT_TRUE(response.ends_with("<div>" + std::string(c.message) + "</div></div></body></html>")) << response;
        // The success accent must be gone entirely. Searching for its six digits also finds the
        // variants with opacity digits, since they start the same way.
        EXPECT_EQ(response.find("#22C3F0"), std::string::npos);
    }
}

}  // namespace
}  // namespace vorn
