// The account commands through `vorn-host --stdio` in mock mode, the way the page drives them:
// sign in, two-factor set-up, sessions, avatar, consents, export, sync, the Minecraft link and
// sign out, all answered by the mock backend.

#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using nlohmann::json;
using testing::HostProcess;

// A PNG signature and a little more: the mock recognises the picture by its first bytes.
constexpr const char* kPngBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAE=";

// GoogleTest builds a new fixture for each test, so each one starts its own host process on its
// own temporary home. The tests send a command by name with JSON arguments through `ok` or
// `refused`, which check the reply's outcome and hand back its `value` for closer checks. Within a
// test the steps share one host, and later ones rely on what earlier ones left there.
class AccountHost : public ::testing::Test {
protected:
    // The assertion on `mock` is fatal on purpose: when it fails in SetUp, GoogleTest skips the
    // test body, so no sign-in or deletion is sent to a host that does not report mock mode.
    void SetUp() override {
        host = std::make_unique<HostProcess>(
            HostProcess::Options{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}});
        ASSERT_EQ(host->call("app_info")["value"]["mock"], true);
    }

    // A refusal is recorded as a non-fatal failure and the test goes on with the error object as
    // the value, so later checks on it may fail too. The first message, with command, arguments
    // and whole reply, is the one to read. A reply whose `ok` is no boolean throws instead.
    json ok(const std::string& cmd, const json& args = json::object()) {
        auto reply = host->call(cmd, args);
        EXPECT_TRUE(reply["ok"].get<bool>()) << cmd << " " << args.dump() << ": " << reply.dump();
        return reply["value"];
    }

    // The counterpart of `ok`: the same `value` member then carries the error, whose `kind`,
    // `code` or `message` the caller compares.
    json refused(const std::string& cmd, const json& args = json::object()) {
        auto reply = host->call(cmd, args);
        EXPECT_FALSE(reply["ok"].get<bool>()) << cmd << " " << args.dump() << ": " << reply.dump();
        return reply["value"];
    }

    // `contains` looks up a key of a JSON object and is false for an array, so this relies on the
    // host answering with an object keyed by entry name.
    bool session_stored() { return ok("__rig_keychain_entries").contains("vorn-session-mock"); }

    // Declared before `host` because members are destroyed in reverse order: the host object goes
    // first, then the folder it was given as home.
    testing::TempDir home;
    std::unique_ptr<HostProcess> host;
};

TEST_F(AccountHost, SignedOutAtFirstThenSignInAndOut) {
    // Having no session is a successful answer with a null user, not a refusal. Comparing the
    // whole object also catches a field added to the reply.
    EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}));
    EXPECT_EQ(refused("me_get")["kind"], "unauthorized");
    EXPECT_EQ(ok("legal_get", {{"kind", "terms"}})["kind"], "terms") << "legal documents need no session";

    // The spaces around the address are deliberate: the account must come back with them trimmed.
    json me = ok("auth_login", {{"email", " ann@example.test "}, {"password", "hunter22"}});
    EXPECT_EQ(me["email"], "ann@example.test");
    EXPECT_EQ(me["display_name"], "Alexis");
    EXPECT_TRUE(session_stored());
    EXPECT_EQ(ok("auth_restore")["user"]["id"], me["id"]);

    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    EXPECT_FALSE(session_stored());
    EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}));
}

// A page loaded again (its process ended) asks the restore where its user was: one who went on
// without an account is still offline, for as long as this run lasts and until a sign-in or out.
TEST_F(AccountHost, TheChoiceToGoOnOfflineOutlivesThePageUntilASignInOrOut) {
    const json signed_out = {{"user", nullptr}, {"offline", false}, {"offline_chosen", false}};
    const json offline = {{"user", nullptr}, {"offline", false}, {"offline_chosen", true}};
    EXPECT_EQ(ok("auth_restore"), signed_out);
    EXPECT_EQ(ok("auth_continue_offline"), json(nullptr));
    EXPECT_EQ(ok("auth_restore"), offline);
    EXPECT_EQ(ok("auth_restore"), offline) << "a second page loaded again finds it too";
    EXPECT_FALSE(session_stored()) << "the choice is no session";

    json me = ok("auth_login", {{"email", "ann@example.test"}, {"password", "hunter22"}});
    EXPECT_EQ(ok("auth_restore")["offline_chosen"], false) << "signed in, the user is no longer offline";
    EXPECT_EQ(ok("auth_restore")["user"]["id"], me["id"]);

    // The choice is made here while a session exists, so the sign-out that follows has to clear
    // both the session and the choice.
    EXPECT_EQ(ok("auth_continue_offline"), json(nullptr));
    EXPECT_EQ(ok("auth_logout"), json(nullptr));
    EXPECT_EQ(ok("auth_restore"), signed_out) << "a sign-out leads to the sign-in screen";

    EXPECT_EQ(ok("auth_continue_offline"), json(nullptr));
    EXPECT_EQ(ok("auth_forget_offline_choice"), json(nullptr));
    EXPECT_EQ(ok("auth_restore"), signed_out) << "the user who chose to sign in is on the sign-in screen";
}

TEST_F(AccountHost, TheSignedInUsersAccount) {
    // The steps below build on this one session and on each other: the export at the end expects
    // the display name and the synced blob set on the way.
    ok("auth_login", {{"email", "ann@example.test"}, {"password", "hunter22"}});

    // Two-factor set-up with the picture drawn here.
    json setup = ok("auth_2fa_enable", {{"password", "hunter22"}});
    EXPECT_TRUE(setup["otpauth_url"].get<std::string>().starts_with("otpauth://totp/"));
    EXPECT_TRUE(setup["qr_svg"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
    // Spaces around and inside the code must not matter: " 123 456 " is accepted as 123456.
    EXPECT_FALSE(ok("auth_2fa_verify", {{"code", " 123 456 "}})["recovery_codes"].empty());
    EXPECT_EQ(ok("me_get")["two_factor_enabled"], true);
    EXPECT_EQ(ok("auth_2fa_disable", {{"password", "hunter22"}, {"code", "123456"}}), json(nullptr));

    // Sessions.
    json sessions = ok("auth_sessions");
    // Fatal, since the next line reads the first element and the revocation needs a session `s_3`
    // to be there.
    ASSERT_GE(sessions.size(), 3u);
    EXPECT_EQ(sessions[0]["user_agent"], "Vorn Launcher 0.1.0 / windows");
    EXPECT_EQ(ok("auth_session_revoke", {{"id", "s_3"}}), json(nullptr));
    EXPECT_EQ(ok("auth_sessions").size(), sessions.size() - 1);
    // Revoking is not idempotent: the second attempt on the same id is refused.
    EXPECT_EQ(refused("auth_session_revoke", {{"id", "s_3"}})["code"], "not_found");

    // Name and avatar.
    EXPECT_EQ(ok("me_update", {{"display_name", " Lexi_2 "}})["display_name"], "Lexi_2");
    EXPECT_TRUE(ok("avatar_upload", {{"data_base64", kPngBase64}})["avatar_url"].is_string());
    EXPECT_EQ(ok("avatar_remove")["avatar_url"], nullptr);

    // Consents.
    json consents = ok("consents_set", {{"update", {{"ads_personalisation", false}, {"analytics", true},
                                                    {"marketing_emails", true}, {"policy_version", "x"}}}});
    EXPECT_EQ(consents["analytics"], true);
    EXPECT_EQ(consents["marketing_emails"], true);
    EXPECT_EQ(consents["outdated"], false);
    EXPECT_EQ(ok("consents_get"), consents);
    // Saving the consents also marks the prompt as answered in the launcher's settings, which are
    // read by a separate command.
    EXPECT_EQ(ok("settings_get")["consent_prompt_answered"], true);

    // Synced blobs.
    EXPECT_EQ(ok("sync_get", {{"key", "ui theme"}}), json(nullptr));
    // `base_revision` is the revision the writer last saw, 0 for a key with nothing stored. The
    // write makes revision 1, so the second write below, still based on 0, is refused and the
    // stored data stays "dark".
    json put = ok("sync_put", {{"key", "ui theme"}, {"data", "dark"}, {"base_revision", 0}});
    EXPECT_EQ(put["revision"], 1);
    EXPECT_EQ(ok("sync_get", {{"key", "ui theme"}}),
              json({{"key", "ui theme"}, {"revision", 1}, {"data", "dark"}, {"updated_at", nullptr}}));
    json conflict = refused("sync_put", {{"key", "ui theme"}, {"data", "light"}, {"base_revision", 0}});
    EXPECT_EQ(conflict["code"], "revision_conflict");
    EXPECT_TRUE(conflict["message"].get<std::string>().ends_with(" (current revision 1)")) << conflict.dump();

    // The export lands in the Downloads folder under a new name each time.
    const std::string first = ok("data_export");
    const std::string second = ok("data_export");
    EXPECT_TRUE(first.starts_with(home.path().string())) << first;
    EXPECT_TRUE(second.ends_with("-2.json")) << second;
    json document = json::parse(testing::read_file(first));
    EXPECT_EQ(document["format_version"], 1);
    // The export lists a blob's key and revision without its data. The revision is still 1, so the
    // refused write did not raise it.
    EXPECT_EQ(document["settings_sync"], json::array({{{"key", "ui theme"}, {"revision", 1}}}));
    EXPECT_EQ(document["account"]["display_name"], "Lexi_2");
}

TEST_F(AccountHost, LinkingAMockMinecraftAccount) {
    ok("auth_login", {{"email", "ann@example.test"}, {"password", "hunter22"}});
    json account = ok("mc_add_account");
    const std::string uuid = account["uuid"];
    json me = ok("mc_link", {{"uuid", uuid}});
    bool linked = false;
    // The list may hold other accounts, so the linked one is searched for rather than expected at
    // a fixed place.
    for (const auto& entry : me["minecraft"]) linked = linked || entry["uuid"] == uuid;
    EXPECT_TRUE(linked) << me.dump();
    me = ok("mc_unlink", {{"uuid", uuid}});
    for (const auto& entry : me["minecraft"]) EXPECT_NE(entry["uuid"], uuid);
}

TEST_F(AccountHost, DeletingTheAccountSignsOut) {
    ok("auth_login", {{"email", "ann@example.test"}, {"password", "hunter22"}});
    // A wrong password must leave the user signed in; the session check after it guards that.
    EXPECT_EQ(refused("account_delete", {{"password", "wrong"}})["code"], "invalid_credentials");
    EXPECT_TRUE(session_stored());
    // A null two-factor code is accepted here, where the test has not enabled two-factor. The
    // reply only gives a time for the deletion, yet the local session is gone at once.
    EXPECT_TRUE(ok("account_delete", {{"password", "hunter22"}, {"two_factor_code", nullptr}})["scheduled_for"]
                    .is_string());
    EXPECT_FALSE(session_stored());
    EXPECT_EQ(ok("auth_restore"), json({{"user", nullptr}, {"offline", false}, {"offline_chosen", false}}));
}

}  // namespace
}  // namespace vorn
