/*
 * Covers the sign-in address a browser is sent to and the local address it comes back to. An
 * environment variable is turned into a port and path, the port actually bound and that path
 * become the redirect URI, and the URI goes into the authorization request with the other
 * parameters. The request is compared as exact text and then parsed back, so both its encoding and
 * its meaning are checked.
 */
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "microsoft/oauth/authorize_request.h"
#include "microsoft/oauth/web_url.h"

namespace vorn {
namespace {

TEST(RedirectTarget, ComesFromTheVariableOnlyForHttpLocalhostWithAPort) {
    // Port 0 leaves the choice of a free port to the system when it is bound. A value that is
    // present but unusable gives this, not the default.
    const RedirectTarget free_port{0, "/"};
    // Three outcomes: a value that is unset, blank or not UTF-8 gives the default of port 3160 and
    // "/auth"; a usable URL gives its own port and path; anything else gives free_port. Port 80 is
    // refused like a missing port, being the default for http, and 65536 is one past the highest
    // port. The path comes out as a URL parser leaves it, so "/a/../cb/./" becomes "/cb/".
    const struct {
        const char* label;
        std::optional<std::string> value;
        RedirectTarget expected;
    } cases[] = {
        {"unset", std::nullopt, {3160, "/auth"}},
        {"empty", "", {3160, "/auth"}},
        {"only white space", " \t\u00a0\n", {3160, "/auth"}},
        {"not UTF-8", std::string("http://localhost:4000/x\xff"), {3160, "/auth"}},
        {"port and path", "http://localhost:4000/cb", {4000, "/cb"}},
        {"no path", "http://localhost:3160", {3160, "/"}},
        {"upper-case scheme and host", "HTTP://LocalHost:4000/Cb", {4000, "/Cb"}},
        {"blanks around are the parser's", "  http://localhost:4000/cb  ", {4000, "/cb"}},
        {"query and fragment ignored", "http://localhost:4000/cb?x=1#frag", {4000, "/cb"}},
        {"dot segments resolved", "http://localhost:4000/a/../cb/./", {4000, "/cb/"}},
        {"escaped dot segment", "http://localhost:4000/a/%2E%2e/cb", {4000, "/cb"}},
        {"backslashes are slashes", "http:\\\\localhost:4000\\cb", {4000, "/cb"}},
        {"blank in the path is escaped", "http://localhost:4000/a b", {4000, "/a%20b"}},
        {"leading zeros of the port", "http://localhost:04000/cb", {4000, "/cb"}},
        {"https", "https://localhost:4000/cb", free_port},
        {"loopback address", "http://127.0.0.1:4000/cb", free_port},
        {"other host", "http://example.com:4000/cb", free_port},
        {"no port", "http://localhost/cb", free_port},
        {"empty port", "http://localhost:/cb", free_port},
        {"default port", "http://localhost:80/cb", free_port},
        {"port out of range", "http://localhost:65536/cb", free_port},
        {"no URL", "not a url", free_port},
        {"bad port", "http://localhost:ab/cb", free_port},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redirect_target_from(c.value), c.expected) << c.label;
    }
}

TEST(RedirectTarget, IsReadFromTheEnvironmentAtEachCall) {
    std::optional<std::string> value;
    // The lookup captures value by reference, so the assignment between the two calls acts as a
    // change of the environment; a remembered first answer would fail the second check.
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        return name == "VORN_MS_REDIRECT" ? value : std::nullopt;
    };
    EXPECT_EQ(read_redirect_target(lookup), (RedirectTarget{3160, "/auth"}));
    value = "http://localhost:5123/back";
    EXPECT_EQ(read_redirect_target(lookup), (RedirectTarget{5123, "/back"}));
}

TEST(RedirectUri, NamesTheBoundPortAndLeavesOutALonePath) {
    EXPECT_EQ(redirect_uri_text(3160, "/auth"), "http://localhost:3160/auth");
    // A lone "/" is dropped from the text. The port is passed in because a target with port 0 has
    // no usable number until it is bound.
    EXPECT_EQ(redirect_uri_text(41234, "/"), "http://localhost:41234");
}

TEST(AuthorizationRequest, CarriesTheNinePairsFormEncodedInOrder) {
    // The redirect URI goes in unescaped, and the function does the encoding: ":" becomes %3A, "/"
    // becomes %2F, and the space in the scope becomes "+". The "-" and "_" in the challenge and
    // state pass through unchanged.
    const auto url = authorization_request_url("https://login.example.test", "00000000-0000-0000-0000-0000000000aa",
                                               "http://localhost:3160/auth",
                                               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
                                               "state_-value0123456789abcdefghij");
    EXPECT_EQ(url,
              "https://login.example.test/consumers/oauth2/v2.0/authorize"
              "?client_id=00000000-0000-0000-0000-0000000000aa"
              "&response_type=code"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A3160%2Fauth"
              "&response_mode=query"
              "&scope=XboxLive.signin+offline_access"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256"
              "&state=state_-value0123456789abcdefghij"
              "&prompt=select_account");

    // What the identity platform reads back out of it.
    const auto parsed = parse_web_url(url);
    // An ASSERT, since the next line dereferences both; the count below likewise guards the
    // indexing.
    ASSERT_TRUE(parsed && parsed->query);
    const auto pairs = parse_form_pairs(*parsed->query);
    ASSERT_EQ(pairs.size(), 9u);
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"redirect_uri", "http://localhost:3160/auth"}));
    // Form decoding turns "+" back into a space, which a plain percent decoder would leave as it
    // is.
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"scope", "XboxLive.signin offline_access"}));
}

}  // namespace
}  // namespace vorn
