/*
 * Runs the account commands of a launcher host process over a temporary home and compares its
 * replies with what it leaves in accounts.json, settings.json and the keychain. A test calls
 * start() first, which writes the same five accounts and launches the host in real or mock mode.
 * After that ok() sends commands that must succeed, while commands meant to be refused go through
 * host->call directly. The account constants are the expected form of the entries, so replies and
 * the stored file can be compared with the same values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::read_file;

// Two real accounts and a third written by an older launcher (only the required keys), two mock
// accounts, one of them sharing a real account's uuid.
constexpr const char* kAccountsJson = R"([
  {"uuid": "aaa", "name": "Steve", "skin_url": "https://textures.test/steve.png", "added_at": 100, "needs_reauth": false, "mock": false},
  {"uuid": "mmm", "name": "MockAlex", "skin_url": null, "added_at": 200, "needs_reauth": false, "mock": true},
  {"uuid": "bbb", "name": "Alex", "skin_url": null, "added_at": 300, "needs_reauth": true, "mock": false},
  {"uuid": "aaa", "name": "MockSteve", "skin_url": null, "added_at": 400, "needs_reauth": false, "mock": true},
  {"uuid": "ccc", "name": "Herobrine"}
])";

// An account with all six keys, as the host returns and stores it. A nullptr skin becomes a JSON
// null.
json account(const char* uuid, const char* name, json skin, std::uint64_t added_at, bool needs_reauth, bool mock) {
    return {{"uuid", uuid}, {"name", name}, {"skin_url", std::move(skin)}, {"added_at", added_at},
            {"needs_reauth", needs_reauth}, {"mock", mock}};
}

const json kSteve = account("aaa", "Steve", "https://textures.test/steve.png", 100, false, false);
const json kMockAlex = account("mmm", "MockAlex", nullptr, 200, false, true);
const json kAlex = account("bbb", "Alex", nullptr, 300, true, false);
const json kMockSteve = account("aaa", "MockSteve", nullptr, 400, false, true);
// Its entry in the file has only uuid and name; the other keys are expected to be filled in with
// null, 0 and false.
const json kHerobrine = account("ccc", "Herobrine", nullptr, 0, false, false);

// Gives 0 for a file that cannot be read by stat, such as a missing one.
ino_t inode(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The file's inode, kept alive by a second link so that a later file cannot be given its number:
// a file replaced by a rename then has another inode, one rewritten in place the same.
ino_t hold_inode(const fs::path& file) {
    fs::path held = file.string() + ".held";
    // A link left by an earlier call would make create_hard_link throw.
    fs::remove(held);
    fs::create_hard_link(file, held);
    return inode(file);
}

class MinecraftCommands : public ::testing::Test {
protected:
    fs::path app_dir() const { return home / "data/com.vornclient.launcher"; }
    fs::path accounts_file() const { return app_dir() / "accounts.json"; }
    fs::path settings_file() const { return app_dir() / "settings.json"; }

    // The accounts are written before the host starts, so it finds them from its first command on.
    // Settings are not reset here.
    HostProcess& start(bool mock) {
        testing::write_file(accounts_file(), kAccountsJson);
        std::map<std::string, std::string> env;
        if (mock) env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}};
        host = std::make_unique<HostProcess>(HostProcess::Options{.home = home.path(), .env = env});
        // Makes sure the variables really chose the mode, as the expected lists depend on it.
        EXPECT_EQ(host->call("app_info")["value"]["mock"], mock);
        return *host;
    }

    // Sends a command that has to succeed and returns its value. A refusal fails the test but does
    // not stop it, so later checks still run.
    json ok(const std::string& cmd, const json& args = json::object()) {
        auto reply = host->call(cmd, args);
        EXPECT_TRUE(reply["ok"].get<bool>()) << cmd << " " << args.dump() << ": " << reply.dump();
        return reply["value"];
    }

    // A secret long enough to be stored in several parts.
    void store_secrets(const std::string& uuid) {
        // The keys hold the uuid, which is how the tests tell whose entries are left.
        ok("__rig_keychain_write", {{"entry", "ms-refresh:" + uuid}, {"text", "refresh-" + uuid}});
        ok("__rig_keychain_write",
           {{"entry", "mc-token:" + uuid},
            {"text", json{{"access_token", std::string(2500, 't')}, {"expires_at", 9}}.dump()}});
    }

    std::vector<std::string> secret_names() {
        std::vector<std::string> names;
        // Kept in a variable because items() only refers to the object; looping over the temporary
        // itself would leave it dangling. The names come out sorted, as JSON objects keep their
        // keys in order.
        auto entries = ok("__rig_keychain_entries");
        for (const auto& [name, text] : entries.items()) names.push_back(name);
        return names;
    }

    // The file as it is on disk, with the accounts of both modes, unlike mc_accounts.
    json stored_accounts() const { return json::parse(read_file(accounts_file())); }

    // Declared before the host, so the host is destroyed first and never outlives its home.
    testing::TempDir home;
    std::unique_ptr<HostProcess> host;
};

TEST_F(MinecraftCommands, ListsOnlyTheAccountsOfTheCurrentMode) {
    for (bool mock : {false, true}) {
        SCOPED_TRACE(mock ? "mock mode" : "real mode");
        start(mock);
        auto expected = mock ? json{kMockAlex, kMockSteve} : json{kSteve, kAlex, kHerobrine};
        EXPECT_EQ(ok("mc_accounts"), expected);
        EXPECT_EQ(read_file(accounts_file()), kAccountsJson);  // listing never writes
        // start() builds the new host before the assignment drops the old one. Without this reset
        // the accounts would be rewritten under a running host, and two hosts would share one
        // home.
        host.reset();
    }
}

TEST_F(MinecraftCommands, SelectingStoresTheUuidWithoutLookingItUp) {
    start(false);
    // None of these is an account of real mode: one is unknown, one belongs to mock mode and one
    // is empty.
    const char* uuids[] = {"no-such-account", "mmm" /* a mock account, selected in real mode */, ""};
    for (const char* uuid : uuids) {
        SCOPED_TRACE(uuid);
        auto settings = ok("mc_select_account", {{"uuid", uuid}});
        EXPECT_EQ(settings["selected_account"], uuid);
        EXPECT_EQ(ok("settings_get"), settings);
        EXPECT_EQ(json::parse(read_file(settings_file()))["selected_account"], uuid);
    }

    // Missing and wrongly typed arguments are refused with different texts, both compared in full.
    const std::pair<json, const char*> refused[] = {
        {json::object(), "invalid args `uuid` for command `mc_select_account`: command mc_select_account missing "
                         "required key uuid"},
        {{{"uuid", 7}}, "invalid args `uuid` for command `mc_select_account`: invalid type: integer `7`, expected "
                        "a string"},
    };
    for (const auto& [args, text] : refused) {
        auto reply = host->call("mc_select_account", args);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["value"], text);
    }
    // The refused calls changed nothing: the empty uuid, the last one accepted, is still selected.
    EXPECT_EQ(ok("settings_get")["selected_account"], "");
}

TEST_F(MinecraftCommands, RemovingTheSelectedAccountHandsTheSelectionOn) {
    start(false);
    store_secrets("aaa");
    store_secrets("bbb");
    ok("mc_select_account", {{"uuid", "aaa"}});
    auto before = hold_inode(accounts_file());

    auto settings = ok("mc_remove_account", {{"uuid", "aaa"}});
    EXPECT_EQ(settings["selected_account"], "bbb");  // the first one left, in list order
    EXPECT_EQ(ok("settings_get"), settings);
    EXPECT_EQ(ok("mc_accounts"), (json{kAlex, kHerobrine}));
    // Replaced by a rename, not rewritten in place, and the temporary sibling is gone.
    EXPECT_EQ(stored_accounts(), (json{kMockAlex, kAlex, kMockSteve, kHerobrine}));
    EXPECT_NE(inode(accounts_file()), before);
    EXPECT_FALSE(testing::temp_sibling_left(app_dir() / "accounts.json"));
    // Every entry of the removed account is gone, split parts included; the other's stay.
    for (const auto& name : secret_names()) EXPECT_EQ(name.find("aaa"), std::string::npos) << name;
    // The token's JSON is 2534 characters long and takes three parts next to its main entry; the
    // short refresh text takes one.
    EXPECT_EQ(secret_names(), (std::vector<std::string>{"mc-token:bbb", "mc-token:bbb#1.0", "mc-token:bbb#1.1",
                                                        "mc-token:bbb#1.2", "ms-refresh:bbb", "ms-refresh:bbb#1.0"}));

    // Only real accounts can inherit the selection, so it passes over the mock ones to "ccc".
    EXPECT_EQ(ok("mc_remove_account", {{"uuid", "bbb"}})["selected_account"], "ccc");
    auto last = ok("mc_remove_account", {{"uuid", "ccc"}});
    // With no real account left the selection is null, not an empty string and not a mock account.
    EXPECT_TRUE(last["selected_account"].is_null());
    EXPECT_TRUE(json::parse(read_file(settings_file()))["selected_account"].is_null());
    EXPECT_EQ(ok("mc_accounts"), json::array());
    EXPECT_EQ(stored_accounts(), (json{kMockAlex, kMockSteve}));
    // "ccc" never had secrets, so this also shows that removing an account without any succeeds.
    EXPECT_TRUE(secret_names().empty());
}

TEST_F(MinecraftCommands, RemovingAnotherOrAnUnknownAccountKeepsTheSelectionAndRewritesBothFiles) {
    start(false);
    ok("mc_select_account", {{"uuid", "bbb"}});

    auto settings = ok("mc_remove_account", {{"uuid", "ccc"}});
    EXPECT_EQ(settings["selected_account"], "bbb");
    EXPECT_EQ(stored_accounts(), (json{kSteve, kMockAlex, kAlex, kMockSteve}));

    auto accounts_text = read_file(accounts_file());
    auto settings_text = read_file(settings_file());
    auto accounts_inode = hold_inode(accounts_file());
    auto settings_inode = hold_inode(settings_file());
    // An id that never existed, one already removed, and one that differs from "aaa" only in case,
    // so uuids are matched exactly.
    for (const char* unknown : {"nobody", "ccc", "AAA"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(ok("mc_remove_account", {{"uuid", unknown}}), settings);
    }
    EXPECT_EQ(read_file(accounts_file()), accounts_text);
    EXPECT_EQ(read_file(settings_file()), settings_text);
    // The texts are unchanged, so only the new inodes show that the files were written again.
    EXPECT_NE(inode(accounts_file()), accounts_inode);
    EXPECT_NE(inode(settings_file()), settings_inode);
    EXPECT_EQ(ok("mc_accounts"), (json{kSteve, kAlex}));

    auto refused = host->call("mc_remove_account", {{"uuid", nullptr}});
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_TRUE(refused["value"].is_string()) << refused.dump();
}

TEST_F(MinecraftCommands, RemovingInMockModeLeavesSecretsAndRealAccountsAlone) {
    start(true);
    store_secrets("aaa");  // as a real account of the same uuid would have them
    auto secrets = ok("__rig_keychain_entries");
    ok("mc_select_account", {{"uuid", "aaa"}});

    // "aaa" is both a mock and a real account. Only the mock one goes, and the selection moves to
    // the remaining mock account.
    EXPECT_EQ(ok("mc_remove_account", {{"uuid", "aaa"}})["selected_account"], "mmm");
    EXPECT_EQ(ok("mc_accounts"), json{kMockAlex});
    EXPECT_EQ(stored_accounts(), (json{kSteve, kMockAlex, kAlex, kHerobrine}));
    EXPECT_EQ(ok("__rig_keychain_entries"), secrets);

    // The last mock account goes: real accounts never take over the selection.
    EXPECT_TRUE(ok("mc_remove_account", {{"uuid", "mmm"}})["selected_account"].is_null());
    // Three real accounts are still stored, although the selection became null.
    EXPECT_EQ(stored_accounts(), (json{kSteve, kAlex, kHerobrine}));
}

}  // namespace
}  // namespace vorn
