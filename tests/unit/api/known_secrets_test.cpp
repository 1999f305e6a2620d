/*
 * Checks that the kept secrets hold no empty or repeated entry, stop growing at kMaxKept, and lose
 * the one left unused longest, because adding a secret again counts as using it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/known_secrets.h"

namespace vorn {
namespace {

bool knows(const KnownSecrets& known, const std::string& secret) {
    const std::vector<std::string> list = known.list();
    return std::ranges::find(list, secret) != list.end();
}

// A long run refreshes its tokens many times: the oldest go, never one that is still in use.
TEST(KnownSecrets, KeepsTheNewestAndWhatIsUsedAgain) {
    KnownSecrets known;
    known.add("");
    known.add("the-game-token");
    known.add("the-game-token");
    EXPECT_EQ(known.list(), std::vector<std::string>{"the-game-token"}) << "empty or twice";

    known.add("the-first-session-token");
    // Two secrets are already kept, so these kMaxKept - 2 fill the list exactly, and the next new
    // one must push something out.
    for (std::size_t i = 0; i + 2 < KnownSecrets::kMaxKept; ++i) known.add("session-token-" + std::to_string(i));
    known.add("the-game-token");
    known.add("one-more-session-token");
    EXPECT_EQ(known.list().size(), KnownSecrets::kMaxKept);
    EXPECT_TRUE(knows(known, "the-game-token")) << "the token used again was dropped as old";
    EXPECT_FALSE(knows(known, "the-first-session-token"));
    EXPECT_TRUE(knows(known, "one-more-session-token"));
}

}  // namespace
}  // namespace vorn
