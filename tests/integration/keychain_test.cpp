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

// The entry of part `index` of a value of generation `generation` (0: the form older launchers wrote).
std::string part(std::string_view name, int generation, std::size_t index) {
    if (generation == 0) return fmt::format("{}#{}", name, index);
    return fmt::format("{}#{}.{}", name, generation, index);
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
            if (auto parts = store_->names_starting_with(name + "#")) {
                for (const auto& entry : *parts) (void)store_->remove(entry);
            }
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
        EXPECT_EQ(raw(name), fmt::format("chunks:{}:1", c.parts.size()));
        for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(raw(part(name, 1, i)), c.parts[i]);
        EXPECT_EQ(raw(part(name, 1, c.parts.size())), std::nullopt);

        auto read = keychain_get(store_.get(), name);
        ASSERT_TRUE(read) << app_error_message(read.error());
        EXPECT_EQ(*read, c.text);

        ASSERT_TRUE(keychain_delete(store_.get(), name));
        EXPECT_EQ(raw(name), std::nullopt);
        for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(raw(part(name, 1, i)), std::nullopt);
    }
}

// Each write fills the generation the main entry does not name, switches to it and clears the
// other; the two take turns.
TEST_P(KeychainTest, EachWriteSwitchesToTheOtherGenerationAndClearsTheOld) {
    auto name = entry("value");
    ASSERT_TRUE(keychain_write(store_.get(), name, repeat("x", 2500)));
    ASSERT_EQ(raw(name), "chunks:3:1");
    ASSERT_TRUE(keychain_write(store_.get(), name, "short"));
    EXPECT_EQ(raw(name), "chunks:1:2");
    EXPECT_EQ(raw(part(name, 2, 0)), "short");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(raw(part(name, 1, i)), std::nullopt) << i;
    EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("short"));

    ASSERT_TRUE(keychain_write(store_.get(), name, repeat("y", 1001)));
    EXPECT_EQ(raw(name), "chunks:2:1");
    EXPECT_EQ(raw(part(name, 2, 0)), std::nullopt);
    EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>(repeat("y", 1001)));
}

// What an older launcher stored reads, and the next write replaces it in the new form.
TEST_P(KeychainTest, TheOlderFormReadsAndIsReplacedWhole) {
    auto name = entry("value");
    put_raw(name, "chunks:2");
    put_raw(part(name, 0, 0), "old-");
    put_raw(part(name, 0, 1), "value");
    EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("old-value"));

    ASSERT_TRUE(keychain_write(store_.get(), name, "new"));
    EXPECT_EQ(raw(name), "chunks:1:1");
    EXPECT_EQ(raw(part(name, 0, 0)), std::nullopt);
    EXPECT_EQ(raw(part(name, 0, 1)), std::nullopt);
    EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("new"));
}

// A crash during the first write after the upgrade, after the main entry switched and before the
// older form's parts went, leaves "{name}#0".. that no main entry names; they may hold the old
// session. A later write and a sign-out (the delete) both remove them, with or without a main entry.
TEST_P(KeychainTest, OlderFormPartsLeftByACrashInTheSwitchGoOnWriteAndDelete) {
    enum class Then { Write, Delete, DeleteWithoutMain };
    for (Then then : {Then::Write, Then::Delete, Then::DeleteWithoutMain}) {
        SCOPED_TRACE(static_cast<int>(then));
        auto name = entry(std::to_string(static_cast<int>(then)));
        // What the crash left: the new value switched in, the old form's three parts still there.
        if (then != Then::DeleteWithoutMain) {
            put_raw(name, "chunks:1:1");
            put_raw(part(name, 1, 0), "new-value");
        }
        for (std::size_t i = 0; i < 3; ++i) put_raw(part(name, 0, i), "old-session-" + std::to_string(i));

        if (then == Then::Write) {
            ASSERT_TRUE(keychain_write(store_.get(), name, "newer"));
            EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("newer"));
        } else {
            ASSERT_TRUE(keychain_delete(store_.get(), name));
            EXPECT_EQ(raw(name), std::nullopt);
            EXPECT_EQ(raw(part(name, 1, 0)), std::nullopt);
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(raw(part(name, 0, i)), std::nullopt) << i;
    }
}

// A clean-up cut off after it removed the first parts of a run (as earlier launchers removed them,
// from the lowest up) leaves the rest behind a gap; nothing names them, and they may hold a
// secret. The next write and a sign-out (the delete) find them past the gap.
TEST_P(KeychainTest, PartRunsWithAGapGoOnWriteAndDelete) {
    struct Case {
        const char* label;
        std::optional<std::string> main;
        std::vector<std::string> named_parts;  // suffixes of the parts the main entry names
        std::vector<std::string> left_parts;   // suffixes of the parts nothing names
    };
    const Case cases[] = {
        {"older form without its first part", "chunks:2:1", {"#1.0", "#1.1"}, {"#1", "#2"}},
        {"older form without its first three parts", "chunks:1:1", {"#1.0"}, {"#3"}},
        {"the other generation without its first part", "chunks:1:1", {"#1.0"}, {"#2.1", "#2.2"}},
        {"the other generation past the new value's count, behind a gap", "chunks:1:2", {"#2.0"}, {"#1.2", "#1.3"}},
        {"no main entry, parts behind gaps in two forms", std::nullopt, {}, {"#1.3", "#2"}},
    };
    for (bool write : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, then {}", c.label, write ? "a write" : "the delete"));
            auto name = entry(fmt::format("{}-{}", write, &c - cases));
            if (c.main) put_raw(name, *c.main);
            for (const auto& suffix : c.named_parts) put_raw(name + suffix, "named" + suffix);
            for (const auto& suffix : c.left_parts) put_raw(name + suffix, "old-secret" + suffix);

            if (write) {
                ASSERT_TRUE(keychain_write(store_.get(), name, "newer"));
                EXPECT_EQ(read_ok(keychain_get(store_.get(), name)), std::optional<std::string>("newer"));
            } else {
                ASSERT_TRUE(keychain_delete(store_.get(), name));
                EXPECT_EQ(raw(name), std::nullopt);
            }
            // Gone, or (after a write) holding a part of the new value.
            for (const auto& suffix : c.named_parts) EXPECT_NE(raw(name + suffix), "named" + suffix) << suffix;
            for (const auto& suffix : c.left_parts) EXPECT_NE(raw(name + suffix), "old-secret" + suffix) << suffix;
        }
    }
}

// Main entries written by something else, by an older launcher, or left half-way.
TEST_P(KeychainTest, MainEntriesOutsideTheSplitForm) {
    struct Case {
        const char* label;
        std::string main;
        std::vector<std::pair<std::string, std::string>> parts;  // name suffix, text
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"plain value", "plain-token", {{"#0", "p0"}}, "plain-token"},
        {"prefix alone", "chunks:", {{"#0", "p0"}}, "chunks:"},
        {"letters for a count", "chunks:x", {{"#0", "p0"}}, "chunks:x"},
        {"a lone plus", "chunks:+", {{"#0", "p0"}}, "chunks:+"},
        {"a negative count", "chunks:-1", {{"#0", "p0"}}, "chunks:-1"},
        {"a count that overflows", "chunks:18446744073709551616", {{"#0", "p0"}}, "chunks:18446744073709551616"},
        {"digits then letters", "chunks:2a", {{"#0", "p0"}}, "chunks:2a"},
        {"a count with a plus", "chunks:+2", {{"#0", "ab"}, {"#1", "cd"}}, "abcd"},
        {"zero parts", "chunks:0", {{"#0", "p0"}}, ""},
        {"a generation", "chunks:2:2", {{"#2.0", "ab"}, {"#2.1", "cd"}, {"#0", "old"}}, "abcd"},
        {"a separator without a generation", "chunks:1:", {{"#0", "p0"}}, "chunks:1:"},
        {"letters for a generation", "chunks:1:b", {{"#0", "p0"}}, "chunks:1:b"},
        // An interrupted write left parts of the other generation, with a newer secret in them.
        {"parts of an interrupted write", "chunks:1:1", {{"#1.0", "on"}, {"#2.0", "ha"}, {"#2.1", "lf"}}, "on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto name = entry(std::to_string(&c - cases));
        put_raw(name, c.main);
        for (const auto& [suffix, text] : c.parts) put_raw(name + suffix, text);

        auto read = keychain_get(store_.get(), name);
        ASSERT_TRUE(read) << app_error_message(read.error());
        EXPECT_EQ(*read, c.read);

        // The delete leaves no part of the launcher's forms behind, named by the main entry or not.
        ASSERT_TRUE(keychain_delete(store_.get(), name));
        EXPECT_EQ(raw(name), std::nullopt);
        for (const auto& [suffix, text] : c.parts) EXPECT_EQ(raw(name + suffix), std::nullopt) << suffix;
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
    EXPECT_EQ(raw(part(kMockSessionEntry, 1, 0)), std::nullopt);
    EXPECT_TRUE(raw(std::string(kSessionEntry)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainTest, ::testing::Values("memory", "keyring"),
                         [](const auto& info) { return info.param; });

// ---- faults, on the in-memory store --------------------------------------------------------------

// However far a write gets before the store fails (or the launcher is killed), the main entry
// names the old parts, whole, until it names the new ones, whole.
TEST(KeychainFaults, AWriteCutOffAnywhereLeavesTheOldValueWhole) {
    const std::string old_value = repeat("o", 1000) + repeat("l", 1000) + "d";
    const std::string new_value = repeat("n", 1000) + repeat("e", 1000) + "w";
    for (std::size_t writes : {0u, 1u, 2u, 3u}) {  // three parts, then the main entry
        SCOPED_TRACE(fmt::format("cut off after {} writes", writes));
        testing::MemoryCredentialStore store;
        ASSERT_TRUE(keychain_write(&store, "secret", old_value));
        store.fail_after_writes(writes);
        auto written = keychain_write(&store, "secret", new_value);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, ErrorKind::Keychain);
        EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>(old_value));

        // The next write goes through and leaves nothing of either earlier value behind.
        store.fail_after_writes(100);
        ASSERT_TRUE(keychain_write(&store, "secret", "short"));
        EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>("short"));
        std::vector<std::string> names;
        for (const auto& [name, text] : store.entries()) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"secret", "secret#2.0"}));
    }
}

TEST(KeychainFaults, OldPartsGoOnlyAfterTheNewValueIsComplete) {
    testing::MemoryCredentialStore store;
    ASSERT_TRUE(keychain_write(&store, "secret", repeat("o", 2500)));
    auto before = store.calls().size();
    ASSERT_TRUE(keychain_write(&store, "secret", "new"));
    auto calls = store.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    // One look for every part of the name, then the old ones from the highest down.
    const std::vector<std::string> expected{"get secret",        "set secret#2.0",    "set secret",
                                            "list secret#",      "remove secret#1.2", "remove secret#1.1",
                                            "remove secret#1.0"};
    EXPECT_EQ(calls, expected);
}

// No value the launcher stores spans more than 64 parts, so a main entry that names more is
// damaged (another program of the user's, or a fault of the store). A write and a sign-out
// replace or remove it and every part of its name, in a few calls rather than one per part it
// names, and the store stays free for the other entries meanwhile.
TEST(KeychainFaults, AMainEntryNamingFarTooManyPartsIsDamaged) {
    constexpr std::size_t kEnoughCalls = 40;
    enum class Then { Read, Write, Delete };
    for (Then then : {Then::Read, Then::Write, Then::Delete}) {
        // A main entry that names its generation has the new value written as the next one; one that
        // names none starts again from the first.
        for (auto [main, new_part] : {std::pair{"chunks:4000000000:1", "secret#2.0"},
                                      std::pair{"chunks:65:1", "secret#2.0"},
                                      std::pair{"chunks:+18446744073709551615", "secret#1.0"}}) {
            SCOPED_TRACE(fmt::format("{}, then {}", main, static_cast<int>(then)));
            testing::MemoryCredentialStore store;
            ASSERT_TRUE(store.set("secret", main));
            for (std::size_t i : {0u, 1u, 7u, 64u}) {
                ASSERT_TRUE(store.set(part("secret", 1, i), "left"));
                ASSERT_TRUE(store.set(part("secret", 0, i), "left"));
            }
            store.fail_after_calls(kEnoughCalls);
            std::vector<std::string> left;
            switch (then) {
                case Then::Read: {
                    auto read = keychain_get(&store, "secret");
                    ASSERT_FALSE(read);
                    EXPECT_EQ(read.error().detail, "stored secret `secret` is incomplete");
                    continue;
                }
                case Then::Write:
                    ASSERT_TRUE(keychain_write(&store, "secret", "new"));
                    EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>("new"));
                    left = {"secret", new_part};
                    break;
                case Then::Delete: ASSERT_TRUE(keychain_delete(&store, "secret")); break;
            }
            std::vector<std::string> names;
            for (const auto& [name, text] : store.entries()) names.push_back(name);
            EXPECT_EQ(names, left);
        }
    }
}

// Hence a value needing more than 64 parts is refused rather than stored where it would not read.
TEST(KeychainFaults, AValueOfMoreThan64PartsIsRefused) {
    testing::MemoryCredentialStore store;
    const std::string longest = repeat("a", 64 * kKeychainPartChars);
    ASSERT_TRUE(keychain_write(&store, "secret", longest));
    EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>(longest));

    auto refused = keychain_write(&store, "secret", longest + "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(refused.error().detail,
              "Platform secure storage failure: the value of `secret` is too long to store (more than 64000 characters)");
    EXPECT_EQ(read_ok(keychain_get(&store, "secret")), std::optional<std::string>(longest));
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
