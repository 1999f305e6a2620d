/*
 * Covers loading, changing and saving the accounts file. AccountStore::load reads it once,
 * upsert_account and update_accounts change the list in memory and save it, and a fresh load shows
 * what reached the disk. Real and mock accounts share one file and are told apart by a flag, so a
 * uuid may appear once in each mode.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "microsoft/account_store.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

TEST(AccountStore, BadFilesStartEmptyAndAreKeptAside) {
    struct Case {
        const char* label;
        const char* text;
    };
    // One bad record spoils the whole file: the row with a nameless second record loses its good
    // first one as well.
    const Case cases[] = {
        {"empty", ""},
        {"blanks", "   \n"},
        {"object instead of array", R"({"uuid":"a","name":"b"})"},
        {"one record without name", R"([{"uuid":"a","name":"Alex"},{"uuid":"b"}])"},
        {"key twice", R"([{"uuid":"a","name":"Alex","name":"Alex"}])"},
        {"second value", R"([] [])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir dir;
        auto file = dir / "accounts.json";
        std::ofstream(file) << c.text;
        // Loading only reads. The unreadable text is put aside by the first save, so both moments
        // are checked.
        auto store = AccountStore::load(file);
        EXPECT_TRUE(store->minecraft_accounts(false).empty());
        EXPECT_EQ(read_file(file), c.text);  // untouched until the next save

        ASSERT_TRUE(store->upsert_account({"u1", "Steve", std::nullopt, 5, false, false}));
        bool kept = false;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            // The name's ending is not fixed, so any file with this prefix counts if it holds the
            // old text byte for byte.
            if (e.path().filename().string().starts_with("accounts.json.unreadable-")) kept = read_file(e.path()) == c.text;
        }
        EXPECT_TRUE(kept);
    }
}

TEST(AccountStore, RecordDefaultsAndModes) {
    testing::TempDir dir;
    auto file = dir / "accounts.json";
    // The first record leaves out every optional key and adds an unknown one. It loads with no
    // skin, time 0 and both flags false, and the extra key is ignored.
    std::ofstream(file) << R"([{"uuid":"u1","name":"Steve","extra":true},
                              {"uuid":"u1","name":"MockSteve","skin_url":"https://s/x.png","added_at":7,"needs_reauth":true,"mock":true}])";
    auto store = AccountStore::load(file);
    auto real = store->minecraft_accounts(false);
    ASSERT_EQ(real.size(), 1u);
    EXPECT_EQ(real[0], (McAccount{"u1", "Steve", std::nullopt, 0, false, false}));
    auto mock = store->find_account("u1", true);
    ASSERT_TRUE(mock);
    EXPECT_EQ(mock->name, "MockSteve");
    // Uuids are matched with their case.
    EXPECT_FALSE(store->find_account("U1", false));
}

TEST(AccountStore, UpsertKeepsPlaceAndFirstAddedTime) {
    testing::TempDir dir;
    auto store = AccountStore::load(dir / "accounts.json");
    ASSERT_TRUE(store->upsert_account({"a", "Alex", "https://skin/a", 10, false, false}));
    ASSERT_TRUE(store->upsert_account({"b", "Bea", std::nullopt, 20, false, false}));
    // update_accounts marks the account as needing a new sign-in; the upsert after it clears that
    // mark again.
    ASSERT_TRUE(store->update_accounts("a"));
    EXPECT_TRUE(store->find_account("a", false)->needs_reauth);
    // Name and skin are replaced, even by an absent skin, while the place in the list and the
    // added time 10 are kept and the 99 is dropped.
    ASSERT_TRUE(store->upsert_account({"a", "Alexis", std::nullopt, 99, false, false}));
    ASSERT_TRUE(store->upsert_account({"a", "MockAlex", std::nullopt, 30, false, true}));

    auto real = store->minecraft_accounts(false);
    ASSERT_EQ(real.size(), 2u);
    EXPECT_EQ(real[0], (McAccount{"a", "Alexis", std::nullopt, 10, false, false}));
    EXPECT_EQ(store->minecraft_accounts(true).size(), 1u);

    auto reloaded = AccountStore::load(dir / "accounts.json");
    EXPECT_EQ(reloaded->minecraft_accounts(false), real);
    // Pins the layout on disk: two-space indents, keys in this order, and an absent skin written
    // as null.
    EXPECT_TRUE(read_file(dir / "accounts.json").starts_with("[\n  {\n    \"uuid\": \"a\",\n    \"name\": \"Alexis\",\n    \"skin_url\": null,"));
}

TEST(AccountStore, EmptyListIsWrittenAsBrackets) {
    testing::TempDir dir;
    ASSERT_TRUE(save_accounts(dir / "accounts.json", {}));
    EXPECT_EQ(read_file(dir / "accounts.json"), "[]");
    auto store = AccountStore::load(dir / "accounts.json");
    // Marking an unknown uuid is no error and adds no record.
    ASSERT_TRUE(store->update_accounts("nobody"));
    EXPECT_EQ(read_file(dir / "accounts.json"), "[]");
}

TEST(AccountStore, FailedSaveKeepsTheChangeInMemoryAndTheFileOnDisk) {
    testing::TempDir dir;
    auto store = AccountStore::load(dir / "accounts.json");
    ASSERT_TRUE(store->upsert_account({"a", "Alex", std::nullopt, 1, false, false}));
    // Declared outside the block so the result can be checked after the limit is lifted.
    std::optional<Result<void>> saved;
    {
        // In the layout of these files, eight bytes end before the first key. Had the save written
        // over the file in place, the reload below would find no account instead of one.
        testing::FileSizeLimit full(8);  // the disk fills up half-way through the write
        saved = store->upsert_account({"b", "Bea", std::nullopt, 2, false, false});
    }
    ASSERT_FALSE(*saved);
    EXPECT_EQ(saved->error().kind, ErrorKind::Io);
    EXPECT_EQ(store->minecraft_accounts(false).size(), 2u);
    EXPECT_EQ(AccountStore::load(dir / "accounts.json")->minecraft_accounts(false).size(), 1u);
}

}  // namespace
}  // namespace vorn
