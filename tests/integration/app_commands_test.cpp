/*
 * Runs the launcher's host process in a temporary home and checks the commands that act outside
 * it: opening links and folders, and restarting. The host reports such an action as a line of
 * output, so a test sends a command, checks the reply, and then waits for the line that names the
 * target. Refused commands must give an error reply and no such line.
 */
#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::write_file;

constexpr auto kRecordTimeout = std::chrono::seconds(20);

class AppCommands : public ::testing::Test {
protected:
    testing::TempDir home;
    // Declared after the folder it runs in, so the process is gone before the folder is removed.
    HostProcess host{{.home = home.path()}};
    fs::path app = home / "data/com.vornclient.launcher";

    // What the host would have opened since the last look.
    std::optional<json> next_open() {
        // Accepts both kinds of opening, so a command that opens the wrong kind fails the
        // comparison at once and doesn't run into the time limit. Lines without a "host" field,
        // such as replies, read as "" and are passed over.
        return host.wait_for(
            [](const json& l) {
                const auto what = l.value("host", "");
                return what == "open_url" || what == "open_path";
            },
            kRecordTimeout);
    }
};

TEST_F(AppCommands, OpenUrlOpensOnlyHttpsInItsNormalForm) {
    const std::pair<const char*, const char*> opened[] = {
        {"https://vorn.invalid", "https://vorn.invalid/"},
        {"HTTPS://Vorn.Invalid/help?topic=data", "https://vorn.invalid/help?topic=data"},
    };
    // Scheme and host come out in lower case and an empty path becomes "/", while the query stays
    // as it was.
    for (const auto& [url, target] : opened) {
        auto reply = host.call("open_url", {{"url", url}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["value"], nullptr);
        EXPECT_EQ(next_open(), json({{"host", "open_url"}, {"target", target}})) << url;
    }

    for (const char* url : {"http://vorn.invalid/", "mailto:help@vorn.invalid", "file:///etc/passwd"}) {
        EXPECT_EQ(host.call("open_url", {{"url", url}})["value"],
                  json({{"kind", "invalid"}, {"message", "Only https links can be opened"}}))
            << url;
    }
    // Text that doesn't parse has its own message, which ends in the parser's reason; only the
    // start is compared.
    auto bad = host.call("open_url", {{"url", "not a url"}});
    EXPECT_EQ(bad["value"]["kind"], "invalid");
    EXPECT_TRUE(bad["value"]["message"].get<std::string>().starts_with("bad url: ")) << bad.dump();

    // One more round trip, so that a late line from a refused address has had time to arrive
    // before the count. The 2 are the two addresses opened above.
    host.call("app_info");
    EXPECT_EQ(std::ranges::count_if(host.lines(), [](const json& l) { return l.value("host", "") == "open_url"; }), 2);
}

TEST_F(AppCommands, OpenPathShowsManagedFoldersAndRefusesTheRest) {
    host.call("app_info");  // setup has made the folders
    write_file(app / "cache/news.json", "[]");
    write_file(home / "Downloads/vorn-export.zip", "zip");
    write_file(home / "private/notes.txt", "mine");

    fs::create_directory_symlink(app / "cache", home / "Downloads/shortcut");

    // The opener gets the folder that was checked, never the text as given.
    const std::pair<fs::path, fs::path> shown[] = {
        {app / "cache/news.json", app / "cache"},
        {app / "builds", app / "builds"},
        {home / "Downloads/vorn-export.zip", home / "Downloads"},
        {app / "builds/../cache/news.json", app / "cache"},
        {home / "Downloads/shortcut", app / "cache"},
        {home / "Downloads/shortcut/news.json", app / "cache"},
    };
    // A file leads to the folder that holds it, a folder to itself. The expected side is made
    // canonical because the temporary home may itself lie behind a link.
    for (const auto& [path, folder] : shown) {
        auto reply = host.call("open_path", {{"path", path.string()}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(next_open(), json({{"host", "open_path"}, {"target", fs::canonical(folder).string()}})) << path;
    }

    // The last path starts in a managed folder, but its two ".." steps climb from
    // data/com.vornclient.launcher back to the home, and so end at private/notes.txt. The missing
    // file is refused although its folder is managed.
    for (const fs::path& path : {fs::path("/etc"), home / "private/notes.txt", app / "no-such-file",
                                 app / "../../private/notes.txt"}) {
        EXPECT_EQ(host.call("open_path", {{"path", path.string()}})["value"],
                  json({{"kind", "invalid"}, {"message", "That path is not managed by the launcher"}}))
            << path;
    }
}

TEST_F(AppCommands, OpenLogsFolderCreatesTheDefaultGameLogs) {
    auto reply = host.call("open_logs_folder");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const fs::path logs = home / "data/.vornclient/logs";
    // The test never made this folder, so it must come from the command.
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(next_open(), json({{"host", "open_path"}, {"target", logs.string()}}));
}

TEST_F(AppCommands, RestartLauncherHandsOverAndEnds) {
    auto reply = host.call("restart_launcher");
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    // The reply has already been read here, so the caller gets its answer before the process ends
    // with code 0.
    EXPECT_TRUE(host.wait_for([](const json& l) { return l.value("host", "") == "restart"; }, kRecordTimeout));
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace vorn
