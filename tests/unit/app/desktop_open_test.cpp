#include "app/desktop_open.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

class RecordingOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override { return note(url); }
    Result<void> open_path(const fs::path& path) override { return note(path.string()); }

    std::vector<std::string> opened;
    std::optional<std::string> failure;

private:
    Result<void> note(std::string target) {
        if (failure) return fail(AppError::internal(*failure));
        opened.push_back(std::move(target));
        return {};
    }
};

TEST(HttpsLink, AcceptsHttpsOnlyAndNormalises) {
    constexpr const char* kCredentials = "Links with a user name or password can't be opened";
    constexpr const char* kPortRange = "Only links with a port from 0 to 65535 can be opened";
    struct Case {
        const char* label;
        const char* text;
        const char* opened;  // none: refused with `refusal`
        const char* refusal;
    };
    const Case cases[] = {
        {"a bare host gets its path", "https://vorn.invalid", "https://vorn.invalid/", nullptr},
        {"a capital scheme is still https", "HTTPS://Vorn.Invalid/News?id=5", "https://vorn.invalid/News?id=5", nullptr},
        {"dot steps are resolved", "https://vorn.invalid/a/../b", "https://vorn.invalid/b", nullptr},
        {"plain http", "http://vorn.invalid/", nullptr, "Only https links can be opened"},
        {"mail", "mailto:help@vorn.invalid", nullptr, "Only https links can be opened"},
        {"a local file", "file:///etc/passwd", nullptr, "Only https links can be opened"},
        {"a look-alike scheme", "https-evil://vorn.invalid/", nullptr, "Only https links can be opened"},
        {"plain http without slashes", "http:vorn.invalid", nullptr, "Only https links can be opened"},
        // Read as a browser reads what it is given.
        {"blanks around it", " \t https://vorn.invalid \n", "https://vorn.invalid/", nullptr},
        {"line breaks inside it", "https://vorn.in\nvalid/a\r\nb", "https://vorn.invalid/ab", nullptr},
        {"no slashes after the scheme", "https:vorn.invalid", "https://vorn.invalid/", nullptr},
        {"one slash, with a path", "https:/vorn.invalid/news", "https://vorn.invalid/news", nullptr},
        {"backslashes", "https:\\\\vorn.invalid\\a\\b", "https://vorn.invalid/a/b", nullptr},
        {"escapes kept as written", "HTTPS://Vorn.Invalid/a/../%7e/%41?q=%7e#%7e",
         "https://vorn.invalid/%7e/%41?q=%7e#%7e", nullptr},
        {"escaped dot steps", "https://vorn.invalid/a/b/%2E%2e/./c/%2e", "https://vorn.invalid/a/c/", nullptr},
        {"a step above the root", "https://vorn.invalid/../..", "https://vorn.invalid/", nullptr},
        {"the default port", "https://vorn.invalid:443/x", "https://vorn.invalid/x", nullptr},
        {"another port", "https://vorn.invalid:8443/x", "https://vorn.invalid:8443/x", nullptr},
        {"spaces and quotes get encoded", "https://vorn.invalid/a b?c \"d#e f",
         "https://vorn.invalid/a%20b?c%20%22d#e%20f", nullptr},
        // An authority a browser reads otherwise, or one that hands the site credentials.
        {"a second @", "https://a@b@evil.test/", nullptr, kCredentials},
        {"a user and a password", "https://user:pass@vorn.invalid/", nullptr, kCredentials},
        {"a host name as the user", "https://vorn.invalid@evil.test/", nullptr, kCredentials},
        {"an empty user", "https://@vorn.invalid/", nullptr, kCredentials},
        {"a user behind backslashes", "https:\\\\vorn.invalid@evil.test\\x", nullptr, kCredentials},
        {"an @ in the path is no user", "https://vorn.invalid/@me?to=a@b", "https://vorn.invalid/@me?to=a@b", nullptr},
        {"another scheme after https:", "https:javascript:alert(1)", nullptr, kPortRange},
        {"a port above 65535", "https://evil.test:99999/", nullptr, kPortRange},
        {"a port far above 65535", "https://evil.test:18446744073709551617/", nullptr, kPortRange},
        {"an empty port is no port", "https://vorn.invalid:/x", "https://vorn.invalid/x", nullptr},
        {"an empty port before the query", "https://Vorn.Invalid:?q=1", "https://vorn.invalid/?q=1", nullptr},
        {"an empty port and nothing after", "https://vorn.invalid:", "https://vorn.invalid/", nullptr},
        {"an IPv6 host with an empty port", "https://[::1]:/x", "https://[::1]/x", nullptr},
        {"an empty port with a user", "https://user@vorn.invalid:/x", nullptr, kCredentials},
        {"an empty port with a second colon", "https://vorn.invalid::/x", nullptr, kPortRange},
        {"a port with letters", "https://vorn.invalid:8o/", nullptr, kPortRange},
        {"a port with a sign", "https://vorn.invalid:+80/", nullptr, kPortRange},
        {"the highest port", "https://vorn.invalid:65535/", "https://vorn.invalid:65535/", nullptr},
        {"a port with leading zeros", "https://vorn.invalid:08443/", "https://vorn.invalid:8443/", nullptr},
        {"the default port with a leading zero", "https://vorn.invalid:0443/", "https://vorn.invalid/", nullptr},
        {"an IPv6 host with a port", "https://[::1]:8443/", "https://[::1]:8443/", nullptr},
        {"an IPv6 host with a port too high", "https://[::1]:65536/", nullptr, kPortRange},
    };
    for (const auto& c : cases) {
        auto link = https_link(c.text);
        if (c.opened != nullptr) {
            ASSERT_TRUE(link) << c.label << ": " << app_error_message(link.error());
            EXPECT_EQ(*link, c.opened) << c.label;
        } else {
            ASSERT_FALSE(link) << c.label;
            EXPECT_EQ(link.error(), AppError::invalid(c.refusal)) << c.label;
        }
    }
}

TEST(HttpsLink, TextThatIsNoAddressNamesTheParsersReason) {
    for (const char* text : {"not a url", "", "https://bad host/", "https://", "https:///", " https:// "}) {
        auto link = https_link(text);
        ASSERT_FALSE(link) << text;
        EXPECT_EQ(link.error().kind, ErrorKind::Invalid) << text;
        const std::string message = app_error_message(link.error());
        EXPECT_TRUE(message.starts_with("bad url: ") && message.size() > 9) << message;
    }
}

class ManagedPaths : public ::testing::Test {
protected:
    TempDir tmp;
    DataPaths paths = make_data_paths(tmp / "app", tmp / "data", tmp / "user");
    RecordingOpener opener;

    void SetUp() override {
        ASSERT_TRUE(create_data_folders(paths));
        fs::create_directories(paths.default_game_dir);
        write_file(tmp / "data/builds/stable/vornclient", "x");
        write_file(tmp / "outside/secret.txt", "x");
        write_file(tmp / "home/Downloads/export.zip", "x");
        fs::create_symlink(tmp / "outside", tmp / "data/cache/link-out");
    }
};

TEST_F(ManagedPaths, OpensFoldersAndTheFolderHoldingAFile) {
    const std::pair<fs::path, fs::path> cases[] = {
        {tmp / "data/builds/stable/vornclient", tmp / "data/builds/stable"},
        {tmp / "data/builds", tmp / "data/builds"},
        {tmp / "app", tmp / "app"},
        {tmp / "user/.vornclient", tmp / "user/.vornclient"},
        {tmp / "home/Downloads/export.zip", tmp / "home/Downloads"},
    };
    for (const auto& [path, shown] : cases) {
        ASSERT_TRUE(open_managed_path(paths, opener, path.string(), {tmp / "home/Downloads"})) << path;
        EXPECT_EQ(opener.opened.back(), shown.string()) << path;
    }
    ASSERT_TRUE(open_managed_path(paths, opener, (tmp / "outside/secret.txt").string(), {tmp / "outside"}));
    EXPECT_EQ(opener.opened.back(), (tmp / "outside").string());
}

TEST_F(ManagedPaths, RefusesWhatTheLauncherDoesNotManage) {
    const fs::path cases[] = {
        "/etc",
        tmp / "outside/secret.txt",
        tmp / "data/cache/link-out/secret.txt",  // the link leads outside
        tmp / "data/../outside",
        tmp / "data/builds/missing.bin",
    };
    for (const auto& path : cases) {
        auto opened = open_managed_path(paths, opener, path.string(), {tmp / "home/Downloads", tmp / "no-such-root"});
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), AppError::invalid("That path is not managed by the launcher")) << path;
    }
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ManagedPaths, LogsFolderIsMadeThenOpenedAndOpenerFailuresPassThrough) {
    ASSERT_TRUE(open_game_logs(paths, opener));
    EXPECT_TRUE(fs::is_directory(tmp / "user/.vornclient/logs"));
    EXPECT_EQ(opener.opened.back(), (tmp / "user/.vornclient/logs").string());

    opener.failure = "no application is registered for inode/directory";
    for (auto result : {open_game_logs(paths, opener), open_managed_path(paths, opener, (tmp / "app").string(), {}),
                        open_web_link(opener, "https://vorn.invalid/")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), AppError::internal("no application is registered for inode/directory"));
    }
}

TEST(RestartLauncher, RefusedWhileAGameRuns) {
    testing::RecordingShell shell;
    AppState st;
    st.shell = &shell;
    st.games.insert(RunningGames::Entry{.game = RunningGame{.instance_id = "abc", .profile_id = "default",
                                                            .profile_name = "Default", .pid = 1, .started_at = 0}});
    EXPECT_EQ(restart_launcher(st), fail(AppError::conflict("Close the game before restarting the launcher")));
    EXPECT_EQ(shell.restarts(), 0);

    st.games.remove("abc");
    EXPECT_TRUE(restart_launcher(st));
    EXPECT_EQ(shell.restarts(), 1);
}

}  // namespace
}  // namespace vorn
