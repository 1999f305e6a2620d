/*
 * Checks the plain functions around an HTTP transfer without making one: validating request
 * headers, collecting response headers line by line, turning a curl code into a failure, and
 * encoding form fields. Most cases sit in tables whose label is printed when a row fails. The
 * header collector is the one with state, kept in the list that the caller passes to each call.
 */
#include "runtime/http_transfer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(HttpHeaderProblem, AcceptsTokensAndPlainValuesOnly) {
    const struct {
        const char* label;
        std::string name;
        std::string value;
        // Empty when the header may be sent. A bad name is quoted as given, line break included,
        // while a bad value is reported by its header's name without showing the value.
        std::optional<std::string> problem;
    } cases[] = {
        {"an ordinary header", "Content-Type", "application/json", std::nullopt},
        {"every token symbol", "X-!#$%&'*+-.^_`|~9", "v", std::nullopt},
        {"an empty value", "X-Empty", "", std::nullopt},
        {"non-ASCII bytes in a value", "X-Name", "J\xc3\xbcrgen", std::nullopt},
        {"an empty name", "", "v", "invalid header name \"\""},
        {"a space in the name", "X Bad", "v", "invalid header name \"X Bad\""},
        {"a colon in the name", "X:Bad", "v", "invalid header name \"X:Bad\""},
        {"a newline in the name", "X\nBad", "v", "invalid header name \"X\nBad\""},
        {"a CR in the value", "X-Val", "a\rb", "invalid header value for \"X-Val\""},
        {"an LF in the value", "X-Val", "a\nInjected: yes", "invalid header value for \"X-Val\""},
        {"a NUL in the value", "X-Val", std::string("a\0b", 3), "invalid header value for \"X-Val\""},
    };
    // The row with a NUL builds its string with an explicit length of 3, as a plain literal would
    // end at the NUL and test just "a".
    for (const auto& c : cases) EXPECT_EQ(http_header_problem(c.name, c.value), c.problem) << c.label;
}

TEST(TakeResponseHeaderLine, KeepsTheFinalAnswersHeadersLowerCasedInOrder) {
    HttpHeaders headers;
    // One call per line, status and blank lines included, for three answers in a row. The 302's
    // Location must be gone at the end, because the list describes the last answer.
    for (const char* line : {
             "HTTP/1.1 100 Continue\r\n",
             "\r\n",
             "HTTP/1.1 302 Found\r\n",
             "Location: /elsewhere\r\n",
             "\r\n",
             "HTTP/1.1 200 OK\r\n",
             "Content-Type:  text/plain \r\n",
             "X-Folded: first\r\n",
             "\t second\r\n",
             "Set-Cookie: a=1\r\n",
             "SET-COOKIE: b=2\r\n",
             "not a header line\r\n",
             "\r\n",
         }) {
        take_response_header_line(line, headers);
    }
    // The folded line is joined with a single space, "first" and "\t second" giving "first
    // second". The two cookies stay separate entries, and the line without a colon adds nothing.
    const HttpHeaders expected = {
        {"content-type", "text/plain"},
        {"x-folded", "first second"},
        {"set-cookie", "a=1"},
        {"set-cookie", "b=2"},
    };
    EXPECT_EQ(headers, expected);
}

TEST(HttpFailureFromCurl, ClassesTheCodeAndKeepsCurlsText) {
    const struct {
        const char* label;
        CURLcode code;
        // When this is empty the description falls back to curl_easy_strerror for the code, so a
        // failure still carries some text.
        const char* error_text;
        // An unknown host or proxy counts as Connect, like a refused connection; a body cut short
        // and a failed certificate check fall under Other.
        HttpFailureClass cls;
        std::string description;
    } cases[] = {
        {"a time-out", CURLE_OPERATION_TIMEDOUT, "Operation timed out after 300 milliseconds", HttpFailureClass::Timeout,
         "Operation timed out after 300 milliseconds"},
        {"a refused connection", CURLE_COULDNT_CONNECT, "Failed to connect", HttpFailureClass::Connect, "Failed to connect"},
        {"an unknown host", CURLE_COULDNT_RESOLVE_HOST, "", HttpFailureClass::Connect,
         curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
        {"an unknown proxy", CURLE_COULDNT_RESOLVE_PROXY, "", HttpFailureClass::Connect,
         curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY)},
        {"a body cut short", CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining", HttpFailureClass::Other,
         "transfer closed with 10 bytes remaining"},
        {"a TLS failure without text", CURLE_PEER_FAILED_VERIFICATION, "", HttpFailureClass::Other,
         curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)},
    };
    for (const auto& c : cases) {
        const auto failure = http_failure_from_curl(c.code, c.error_text, "https://example.test/x");
        EXPECT_EQ(failure.cls, c.cls) << c.label;
        EXPECT_EQ(failure.description, c.description) << c.label;
        EXPECT_EQ(failure.url, "https://example.test/x") << c.label;
    }
}

TEST(FormUrlencode, SerialisesAsTheUrlStandardAndKeepsTheOrder) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", "00000000-abcd"},
        {"scope", "XboxLive.signin offline_access"},
        {"redirect_uri", "https://host/path?a=1&b=2"},
        {"empty", ""},
        {"name", "J\xc3\xbcrgen~._-*"},
        {"code", "a+b/c=d"},
    };
    // A space becomes "+", so a real plus must become "%2B" to stay distinct. Of the marks in
    // "~._-*" just the tilde is escaped, and the two UTF-8 bytes of the u-umlaut are escaped one
    // by one as "%C3%BC". An empty value keeps its "=".
    EXPECT_EQ(form_urlencode(fields),
              "client_id=00000000-abcd&scope=XboxLive.signin+offline_access"
              "&redirect_uri=https%3A%2F%2Fhost%2Fpath%3Fa%3D1%26b%3D2&empty=&name=J%C3%BCrgen%7E._-*"
              "&code=a%2Bb%2Fc%3Dd");
    EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace vorn
