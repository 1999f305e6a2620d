/*
 * Checks the values a PKCE sign-in starts with: a random verifier, the challenge computed from it
 * and a random state. A published example fixes the hash, and the other tests check length,
 * alphabet and freshness, as random output has no expected text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "microsoft/oauth/pkce.h"

namespace vorn {
namespace {

// Empty text passes, which the zero-byte case below relies on.
bool is_base64url(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

TEST(Pkce, S256ChallengeMatchesTheRfc7636Example) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, SignInValuesHaveTheirLengthsAlphabetAndDependence) {
    const auto values = make_pkce_values();
    EXPECT_EQ(values.verifier.size(), 86u);
    EXPECT_EQ(values.challenge.size(), 43u);
    EXPECT_EQ(values.state.size(), 32u);
    for (const auto* text : {&values.verifier, &values.challenge, &values.state}) {
        EXPECT_TRUE(is_base64url(*text)) << *text;
    }
    // The challenge must be derived from the verifier returned beside it, or the server could not
    // match the two later.
    EXPECT_EQ(values.challenge, pkce_s256_challenge(values.verifier));

    const auto again = make_pkce_values();
    EXPECT_NE(again.verifier, values.verifier);
    EXPECT_NE(again.state, values.state);
}

TEST(Pkce, RandomStringsAreUnpaddedBase64url) {
    for (std::size_t bytes : {0u, 1u, 2u, 3u, 24u, 64u}) {
        const auto text = random_pkce_string(bytes);
        // Unpadded base64 needs the bytes times 4/3, rounded up: 1 byte gives 6 / 3 = 2
        // characters, 24 give 98 / 3 = 32 and 64 give 258 / 3 = 86.
        EXPECT_EQ(text.size(), (bytes * 4 + 2) / 3) << bytes;
        EXPECT_TRUE(is_base64url(text)) << text;
    }
}

}  // namespace
}  // namespace vorn
