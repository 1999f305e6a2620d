/*
 * Checks how an account's Minecraft token and Microsoft refresh token are kept in the credential
 * store. Storing, reading and deleting go through an in-memory store whose raw entries can be
 * inspected and which can be told to refuse. Each test makes its own store, so nothing carries
 * over between tests. Reads keep two cases apart: no usable token is a success without a value,
 * while a store that fails or has lost a part is an error.
 */
#include <gtest/gtest.h>

#include "api/keychain.h"
#include "microsoft/token_cache.h"
#include "support/memory_credential_store.h"

namespace vorn {
namespace {

using testing::MemoryCredentialStore;

// The mixed-case sample shows that the id is neither lowercased nor stripped of its dash. Changing
// these names would leave tokens that are already stored out of reach.
TEST(TokenCache, EntryNamesCarryTheUuidUnchanged) {
    EXPECT_EQ(mc_token_entry("0a1B-2c"), "mc-token:0a1B-2c");
    EXPECT_EQ(ms_refresh_entry("0a1B-2c"), "ms-refresh:0a1B-2c");
}

TEST(TokenCache, ReadsStoredTokensAndTreatsUnreadableOnesAsAbsent) {
    struct Case {
        const char* label;
        const char* stored;
        std::optional<McToken> expected;
    };
    // Keys may come in any order and unknown ones are skipped, but both fields are required and a
    // repeated key rejects the value. 18446744073709551615 is the largest unsigned 64-bit number,
    // so the expiry must not pass through a signed or floating type. Unlike the token endpoint's
    // answer, a list is not accepted here.
    const Case cases[] = {
        {"compact form", R"({"access_token":"tok","expires_at":1700000000})", McToken{"tok", 1700000000}},
        {"keys swapped, one more key", R"({ "expires_at": 18446744073709551615, "extra": [1], "access_token": "t" })",
         McToken{"t", 18446744073709551615ULL}},
        {"no expires_at", R"({"access_token":"tok"})", std::nullopt},
        {"no access_token", R"({"expires_at":5})", std::nullopt},
        {"not JSON", "eyJhbGciOi.not-json", std::nullopt},
        {"empty text", "", std::nullopt},
        {"key twice", R"({"access_token":"a","access_token":"b","expires_at":5})", std::nullopt},
        {"expiry as text", R"({"access_token":"a","expires_at":"5"})", std::nullopt},
        {"negative expiry", R"({"access_token":"a","expires_at":-1})", std::nullopt},
        {"fractional expiry", R"({"access_token":"a","expires_at":1.5})", std::nullopt},
        {"token as number", R"({"access_token":7,"expires_at":5})", std::nullopt},
        {"text after the object", R"({"access_token":"a","expires_at":5} x)", std::nullopt},
        {"second object", R"({"access_token":"a","expires_at":5}{})", std::nullopt},
        {"array", R"(["a",5])", std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryCredentialStore store;
        // Writing the text directly, not through store_account_tokens, is what allows malformed
        // values into the entry.
        ASSERT_TRUE(keychain_write(&store, "mc-token:u1", c.stored));
        auto before = store.entries();
        auto read = read_cached_mc_token(&store, "mc-token:u1");
        // The read itself must succeed even for garbage. Only the optional inside it is empty.
        ASSERT_TRUE(read) << read.error().detail;
        EXPECT_EQ(*read, c.expected);
        EXPECT_EQ(store.entries(), before);  // an unreadable value waits for the next write
    }
}

TEST(TokenCache, ReadFailuresAreKeychainErrorsButAMissingEntryIsNone) {
    MemoryCredentialStore store;
    auto missing = read_cached_mc_token(&store, "mc-token:u1");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A token longer than one part, with its middle part lost.
    std::string long_token(2500, 'k');
    ASSERT_TRUE(store_account_tokens(&store, "u1", "", McToken{long_token, 9}));
    // A long value is split: the main entry holds just a marker with the number of parts, and the
    // text lies in entries named after it with a # suffix. The assertion makes sure that the
    // removal below hits a real part.
    ASSERT_EQ(store.entries().at("mc-token:u1"), "chunks:3:1");
    auto whole = read_cached_mc_token(&store, "mc-token:u1");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (McToken{long_token, 9}));
    ASSERT_TRUE(store.remove("mc-token:u1#1.1"));
    auto broken = read_cached_mc_token(&store, "mc-token:u1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(broken.error().detail, "stored secret `mc-token:u1` is incomplete");

    store.set_unavailable(true);
    auto locked = read_cached_mc_token(&store, "mc-token:u1");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, ErrorKind::Keychain);
    // A null store is reported as a failure, not as a missing token.
    EXPECT_FALSE(read_cached_mc_token(nullptr, "mc-token:u1"));
}

TEST(TokenCache, StoresTheRefreshTokenOnlyWhenMicrosoftSentOne) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store_account_tokens(&store, "u1", "refresh-1", McToken{"mc-1", 100}));
    EXPECT_EQ(keychain_get(&store, "ms-refresh:u1").value(), std::optional<std::string>("refresh-1"));
    // This pins the stored text itself: compact, access token first, expiry as a bare number.
    EXPECT_EQ(keychain_get(&store, "mc-token:u1").value(),
              std::optional<std::string>(R"({"access_token":"mc-1","expires_at":100})"));

    // A refresh that came back without a new refresh token keeps the old one.
    ASSERT_TRUE(store_account_tokens(&store, "u1", "", McToken{"mc-2", 200}));
    EXPECT_EQ(keychain_get(&store, "ms-refresh:u1").value(), std::optional<std::string>("refresh-1"));
    EXPECT_EQ(read_cached_mc_token(&store, "mc-token:u1").value(), (McToken{"mc-2", 200}));

    // The refresh token goes first: when the store then refuses, the Minecraft token is the old one.
    store.fail_after_writes(2);  // the refresh token's part and main entry
    // The two permitted writes are used up by refresh-3, so the Minecraft token's write is refused
    // and mc-2 stays readable. This order leaves the more useful half behind, as a refresh token
    // can obtain a new Minecraft token but not the other way round.
    auto written = store_account_tokens(&store, "u1", "refresh-3", McToken{"mc-3", 300});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(keychain_get(&store, "ms-refresh:u1").value(), std::optional<std::string>("refresh-3"));
    EXPECT_EQ(read_cached_mc_token(&store, "mc-token:u1").value(), (McToken{"mc-2", 200}));
}

TEST(TokenCache, DeletingAnAccountsTokensRemovesEveryPartAndNothingElse) {
    MemoryCredentialStore store;
    // Both values are long, so each may have parts to clean up besides its main entry. The second
    // account, u10, begins with the same characters as u1 and would be lost if deletion matched
    // names by prefix.
    ASSERT_TRUE(store_account_tokens(&store, "u1", std::string(1500, 'r'), McToken{std::string(2100, 'm'), 1}));
    ASSERT_TRUE(store_account_tokens(&store, "u10", "other", McToken{"other", 2}));
    auto others = store.entries();
    // Builds the expected remainder by dropping names that end in ":u1", the main entries, or
    // contain ":u1#", their parts. "mc-token:u10" fits neither pattern and stays.
    std::erase_if(others, [](const auto& e) { return e.first.ends_with(":u1") || e.first.find(":u1#") != std::string::npos; });

    ASSERT_TRUE(delete_account_tokens(&store, "u1"));
    EXPECT_EQ(store.entries(), others);
    ASSERT_TRUE(delete_account_tokens(&store, "u1"));  // gone already: no failure
    ASSERT_TRUE(delete_account_tokens(&store, "never-stored"));
    EXPECT_EQ(store.entries(), others);

    store.set_unavailable(true);
    auto refused = delete_account_tokens(&store, "u10");
    // An entry that is missing counts as deleted, but a store that cannot be reached must not, or
    // the caller would believe the tokens were gone.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Keychain);
}

}  // namespace
}  // namespace vorn
