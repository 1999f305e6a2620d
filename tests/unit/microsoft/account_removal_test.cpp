/*
 * Runs remove_minecraft_account against a store or file that fails and checks how far the removal
 * got. The steps go in a fixed order: the secrets in the credential store, then the accounts file,
 * then the selected account in the settings. A failure ends the removal, so what comes later in
 * that order stays as it was. The fixture gives each test two real accounts, one mock account and
 * a selection to lose.
 */
#include <gtest/gtest.h>

#include "api/keychain.h"
#include "microsoft/account_removal.h"
#include "microsoft/token_cache.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::MemoryCredentialStore;
using testing::read_file;

namespace fs = std::filesystem;

// Failures of the credential store and of the two files; the successful paths run through the
// commands in the host's tests.
class AccountRemoval : public ::testing::Test {
protected:
    // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    AccountRemoval() {
        accounts = std::make_unique<AccountStore>(dir / "accounts.json", std::vector<McAccount>{}, false);
        EXPECT_TRUE(accounts->upsert_account({"u1", "Steve", std::nullopt, 1, false, false}));
        EXPECT_TRUE(accounts->upsert_account({"u2", "Alex", std::nullopt, 2, false, false}));
        // Same uuid as the first account but in mock mode, so it is a record of its own and the
        // real list still counts two.
        EXPECT_TRUE(accounts->upsert_account({"u1", "MockSteve", std::nullopt, 3, false, true}));
        settings = std::make_unique<SettingsStore>(dir / "settings.json", LoadedSettings{});
        EXPECT_TRUE(settings->update([](LauncherSettings& s) { s.selected_account = "u1"; }));
        EXPECT_TRUE(store_account_tokens(&credentials, "u1", "refresh", McToken{"token", 5}));
        EXPECT_TRUE(store_account_tokens(&credentials, "u2", "refresh2", McToken{"token2", 6}));
    }

    // Declared first, so the folder exists before the stores are built on it and outlives them
    // when the fixture is torn down.
    testing::TempDir dir;
    MemoryCredentialStore credentials;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<SettingsStore> settings;
};

TEST_F(AccountRemoval, ARefusingCredentialStoreChangesNothing) {
    auto accounts_file = read_file(dir / "accounts.json");
    auto settings_file = read_file(dir / "settings.json");
    // Switched off only now, since the fixture itself had to store tokens.
    credentials.set_unavailable(true);
    auto removed = remove_minecraft_account(&credentials, *accounts, *settings, "u1", false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(accounts->minecraft_accounts(false).size(), 2u);
    EXPECT_EQ(settings->snapshot().selected_account, std::optional<std::string>("u1"));
    // The files are compared by their bytes, so even a rewrite that changed nothing but the layout
    // would show.
    EXPECT_EQ(read_file(dir / "accounts.json"), accounts_file);
    EXPECT_EQ(read_file(dir / "settings.json"), settings_file);
}

TEST_F(AccountRemoval, AFailedAccountsSaveKeepsTheSelection) {
    // A folder where the file should be: the rename over it fails.
    fs::remove(dir / "accounts.json");
    // The file is removed first because a folder cannot be created where a file has that name.
    fs::create_directories(dir / "accounts.json" / "in-the-way");
    auto removed = remove_minecraft_account(&credentials, *accounts, *settings, "u1", false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::Io);
    EXPECT_FALSE(accounts->find_account("u1", false));  // gone in memory all the same
    EXPECT_EQ(settings->snapshot().selected_account, std::optional<std::string>("u1"));
    EXPECT_FALSE(keychain_get(&credentials, "mc-token:u1").value());  // the secrets went first
}

TEST_F(AccountRemoval, AFailedSettingsSaveKeepsTheSettingsInMemory) {
    fs::remove(dir / "settings.json");
    // The accounts file is left in order, so the removal gets past that step and fails at the last
    // one.
    fs::create_directories(dir / "settings.json" / "in-the-way");
    auto removed = remove_minecraft_account(&credentials, *accounts, *settings, "u1", false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::Io);
    EXPECT_FALSE(accounts->find_account("u1", false));
    // Unlike the account list, which keeps its change when a save fails, the settings in memory go
    // back to what the file last held.
    EXPECT_EQ(settings->snapshot().selected_account, std::optional<std::string>("u1"));
}

TEST_F(AccountRemoval, AUuidNamingAPartOfASecretLeavesTheSecretWhole) {
    auto before = credentials.entries();
    auto removed = remove_minecraft_account(&credentials, *accounts, *settings, "u2#0", false);
    // No account has this uuid, and the removal still succeeds. The "#0" must not reach a piece of
    // what is stored for u2, so the entries are compared as a whole.
    ASSERT_TRUE(removed) << removed.error().detail;
    EXPECT_EQ(credentials.entries(), before);
    EXPECT_EQ(read_cached_mc_token(&credentials, "mc-token:u2").value(), (McToken{"token2", 6}));
}

}  // namespace
}  // namespace vorn
