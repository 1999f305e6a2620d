// The split form of credential-store values, against the in-memory store everywhere and against
// a real gnome-keyring when run through run_with_keyring.sh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/keychain.h"
#include "api/session.h"
#include "platform/linux/secret_service_store.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

constexpr std::string_view kUnlockedKeyring = "unlocked";

bool keyring_here() {
    const char* mode = std::getenv("VORN_TEST_KEYRING");
    return mode != nullptr && mode == kUnlockedKeyring;
}

// The value of a read that has to succeed; a failure shows its text.
std::optional<std::string> read_ok(const Result<std::optional<std::string>>& read) {
    EXPECT_TRUE(read) << app_error_message(read.error());
    return read ? *read : std::optional<std::string>("<read failed>");
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class KeychainTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "keyring") {
            if (!keyring_here()) GTEST_SKIP() << "needs the keyring session of run_with_keyring.sh";
            store_ = std::make_unique<SecretServiceStore>();
        } else {
            store_ = std::make_unique<testing::MemoryCredentialStore>();
        }
    }

    void TearDown() override {
        if (!store_) return;
        for (const auto& name : used_) {
            for (int i = 0; i < 4; ++i) (void)store_->remove(fmt::format("{}#{}", name, i));
            (void)store_->remove(name);
        }
    }

    // An entry name of this test alone, so that keyring runs never see each other's entries.
    std::string entry(std::string_view label) {
        std::string name = fmt::format("test-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                       label);
        for (auto& c : name) {
            if (c == '/') c = '-';
        }
        used_.push_back(name);
        return name;
    }

    std::optional<std::string> raw(const std::string& name) {
        auto value = store_->get(name);
        EXPECT_TRUE(value) << name << ": " << app_error_message(value.error());
        return value ? *value : std::nullopt;
    }

    void put_raw(const std::string& name, const std::string& text) {
        auto written = store_->set(name, text);
        ASSERT_TRUE(written) << app_error_message(written.error());
    }

    std::unique_ptr<CredentialStore> store_;
    std::vector<std::string> used_;
};

TEST_P(KeychainTest, SplitsOnCharacterBoundaries) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> parts;
    };
    const std::string ascii_1000 = repeat("a", 1000);
    const std::string two_byte_1000 = repeat("\xc3\xa9", 1000);      // é
    const std::string four_byte_1000 = repeat("\xf0\x9f\x98\x80", 1000);  // 😀
    const Case cases[] = {
        {"empty", "", {""}},
        {"short", "token", {"token"}},
        {"1000 characters", ascii_1000, {ascii_1000}},
        {"1001 characters", ascii_1000 + "b", {ascii_1000, "b"}},
        {"1000 two-byte characters", two_byte_1000, {two_byte_1000}},
        {"1001 two-byte characters", two_byte_1000 + "\xc3\xa9", {two_byte_1000, "\xc3\xa9"}},
        {"four-byte characters across a cut", four_byte_1000 + "\xf0\x9f\x98\x81x",
         {four_byte_1000, "\xf0\x9f\x98\x81x"}},
        {"2001 characters", repeat("c", 2001), {repeat("c", 1000), repeat("c", 1000), "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto name = entry(std::to_string(&c - cases));
        auto written = keychain_write(store_.get(), name, c.text);
        ASSERT_TRUE(written) << app_error_message(written.error());
        EXPECT_EQ(raw(name), fmt::format("chunks:{}", c.parts.size()));
        for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(raw(fmt::format("{}#{}", name, i)), c.parts[i]);
        EXPECT_EQ(raw(fmt::format("{}#{}", name, c.parts.size())), std::nullopt);

        auto read = keychain_get(store_.get(), name);
        ASSERT_TRUE(read) << app_error_message(read.error());
        EXPECT_EQ(*read, c.text);

        ASSERT_TRUE(keychain_delete(store_.get(), name));
        EXPECT_EQ(raw(name), std::nullopt);
        for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(raw(fmt::format("{}#{}", name, i)), std::nullopt);
    }
}

TEST_P(KeychainTest, OverwritingWithFewerPartsLeavesNoOldParts) {
    auto name = entry("value");
    ASSERT_TRUE(keychain_write(store_.get(), name, repeat("x", 2500)));
    ASSERT_EQ(raw(name), "chunks:3");
    ASSERT_TRUE(keychain_write(store_.get(), name, "short"));
    EXPECT_EQ(raw(name), "chunks:1");
    EXPECT_EQ(raw(name + "#0"), "short");
    EXPECT_EQ(raw(name + "#1"), std::nullopt);
    EXPECT_EQ(raw(name + "#2"), std::nullopt);
    EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("short"));
}

// Main entries written by something else, or by an older launcher.
TEST_P(KeychainTest, MainEntriesOutsideTheSplitForm) {
    struct Case {
        const char* label;
        std::string main;
        std::vector<std::string> parts;  // stored as #0, #1, ...
        std::optional<std::string> read;
        std::vector<bool> parts_left;  // after the delete
    };
    const Case cases[] = {
        {"plain value", "plain-token", {"p0"}, "plain-token", {true}},
        {"prefix alone", "chunks:", {"p0"}, "chunks:", {true}},
        {"letters for a count", "chunks:x", {"p0"}, "chunks:x", {true}},
        {"a lone plus", "chunks:+", {"p0"}, "chunks:+", {true}},
        {"a negative count", "chunks:-1", {"p0"}, "chunks:-1", {true}},
        {"a count that overflows", "chunks:18446744073709551616", {"p0"}, "chunks:18446744073709551616", {true}},
        {"digits then letters", "chunks:2a", {"p0"}, "chunks:2a", {true}},
        {"a count with a plus", "chunks:+2", {"ab", "cd"}, "abcd", {false, false}},
        {"zero parts", "chunks:0", {"p0"}, "", {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto name = entry(std::to_string(&c - cases));
        put_raw(name, c.main);
        for (std::size_t i = 0; i < c.parts.size(); ++i) put_raw(fmt::format("{}#{}", name, i), c.parts[i]);

        auto read = keychain_get(store_.get(), name);
        ASSERT_TRUE(read) << app_error_message(read.error());
        EXPECT_EQ(*read, c.read);

        ASSERT_TRUE(keychain_delete(store_.get(), name));
        EXPECT_EQ(raw(name), std::nullopt);
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(raw(fmt::format("{}#{}", name, i)).has_value(), c.parts_left[i]) << "part " << i;
        }
    }
}

TEST_P(KeychainTest, AMissingPartMakesTheValueIncomplete) {
    auto name = entry("value");
    put_raw(name, "chunks:3");
    put_raw(name + "#0", "a");
    put_raw(name + "#2", "c");

    auto read = keychain_get(store_.get(), name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(read.error().detail, fmt::format("stored secret `{}` is incomplete", name));

    // The delete skips the hole and takes the rest.
    ASSERT_TRUE(keychain_delete(store_.get(), name));
    EXPECT_EQ(raw(name), std::nullopt);
    EXPECT_EQ(raw(name + "#0"), std::nullopt);
    EXPECT_EQ(raw(name + "#2"), std::nullopt);
}

TEST_P(KeychainTest, MissingEntriesAreNotFailures) {
    auto name = entry("never-written");
    auto read = keychain_get(store_.get(), name);
    ASSERT_TRUE(read) << app_error_message(read.error());
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_TRUE(keychain_delete(store_.get(), name));
}

TEST_P(KeychainTest, MockAndRealSessionsAreKeptApart) {
    used_.assign({std::string(kSessionEntry), std::string(kMockSessionEntry)});
    TearDown();  // whatever an earlier run left
    Runtime runtime;
    auto built = build_api_client(runtime.executor(), nullptr, "http://127.0.0.1:9", true);
    ASSERT_TRUE(built);
    auto& client = **built;
    client.credentials = store_.get();

    const StoredSession mock{"mock-access", "mock-refresh", 0};
    const StoredSession real{"real-access", "real-refresh", 1700000000};
    ASSERT_EQ(testing::run_task(runtime, store_session(client, mock)), Result<void>{});
    EXPECT_EQ(raw(std::string(kSessionEntry)), std::nullopt);
    client.mock_mode = false;
    ASSERT_EQ(testing::run_task(runtime, store_session(client, real)), Result<void>{});

    EXPECT_EQ(read_ok(keychain_get(store_.get(), kMockSessionEntry)),
              std::optional<std::string>(R"({"access_token":"mock-access","refresh_token":"mock-refresh","expires_at":0})"));
    EXPECT_EQ(read_ok(keychain_get(store_.get(), kSessionEntry)),
              std::optional<std::string>(
                  R"({"access_token":"real-access","refresh_token":"real-refresh","expires_at":1700000000})"));

    client.mock_mode = true;
    ASSERT_EQ(testing::run_task(runtime, store_session(client, std::nullopt)), Result<void>{});
    EXPECT_EQ(raw(std::string(kMockSessionEntry)), std::nullopt);
    EXPECT_EQ(raw(std::string(kMockSessionEntry) + "#0"), std::nullopt);
    EXPECT_TRUE(raw(std::string(kSessionEntry)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainTest, ::testing::Values("memory", "keyring"),
                         [](const auto& info) { return info.param; });

// ---- faults, on the in-memory store --------------------------------------------------------------

TEST(KeychainFaults, AFailedWriteKeepsTheOldValueReadable) {
    testing::MemoryCredentialStore store;
    ASSERT_TRUE(keychain_write(&store, "secret", repeat("o", 1500)));
    store.fail_after_writes(0);
    auto written = keychain_write(&store, "secret", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>(repeat("o", 1500)));
}

TEST(KeychainFaults, OldPartsGoOnlyAfterTheNewValueIsComplete) {
    testing::MemoryCredentialStore store;
    ASSERT_TRUE(keychain_write(&store, "secret", repeat("o", 2500)));
    auto before = store.calls().size();
    ASSERT_TRUE(keychain_write(&store, "secret", "new"));
    auto calls = store.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(calls, (std::vector<std::string>{"get secret", "set secret#0", "set secret", "get secret#1",
                                               "remove secret#1", "get secret#2", "remove secret#2"}));
}

TEST(KeychainFaults, StoreFailuresAreKeychainErrors) {
    testing::MemoryCredentialStore store;
    store.set_unavailable(true);
    auto read = keychain_get(&store, "secret");
    ASSERT_FALSE(read);
    EXPECT_EQ(app_error_message(read.error()), "Keychain: Couldn't access platform secure storage: the keyring is locked");
    EXPECT_FALSE(keychain_write(&store, "secret", "x"));
    EXPECT_FALSE(keychain_delete(&store, "secret"));

    auto none = keychain_get(nullptr, "secret");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::Keychain);
}

}  // namespace
}  // namespace vorn
