#include "launch/secret_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vorn {
namespace {

// The longest end of `text` that occurs in `secret`, by trying every length.
std::size_t longest_end_in(std::string_view text, std::string_view secret) {
    for (std::size_t n = std::min(text.size(), secret.size()); n > 0; --n) {
        if (secret.find(text.substr(text.size() - n)) != std::string_view::npos) return n;
    }
    return 0;
}

// After every byte, the length told is the longest end of what was read that is a piece of the
// secret. Secrets that repeat themselves (where the automaton's states are shared most) and texts
// over the same few letters, with a letter the secret lacks now and then.
TEST(SecretPieces, TellsTheLongestEndThatIsAPieceAfterEveryByte) {
    const std::string secrets[] = {
        "abababab", "aaaaaaaa", "abcabcabcab", "abbaabbaab", "aabaaabaaaab", "mc-SECRET-token-0123456789abcdefghijklmno",
    };
    std::mt19937 random(20261214);
    for (const auto& secret : secrets) {
        const std::string letters = secret.substr(0, 3) + "x";
        for (int round = 0; round < 20; ++round) {
            SecretPieces pieces(secret);
            std::string text;
            for (int i = 0; i < 200; ++i) {
                text += letters[random() % letters.size()];
                ASSERT_EQ(pieces.read(static_cast<unsigned char>(text.back())), longest_end_in(text, secret))
                    << secret << " after " << text;
                ASSERT_EQ(pieces.current(), longest_end_in(text, secret));
            }
        }
    }
}

TEST(SecretPieces, TheWholeSecretAndBytesItLacks) {
    const std::string secret = "0123456789";
    SecretPieces pieces(secret);
    std::size_t length = 0;
    for (char c : secret) length = pieces.read(static_cast<unsigned char>(c));
    EXPECT_EQ(length, secret.size());
    EXPECT_EQ(pieces.read('0'), 1u);
    EXPECT_EQ(pieces.read('\xff'), 0u);
    EXPECT_EQ(pieces.secret_size(), secret.size());
}

}  // namespace
}  // namespace vorn
