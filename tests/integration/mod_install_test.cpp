// Installing, updating, checking and removing catalogue mods against a catalogue served over
// HTTPS on loopback, with real packages and a real profile folder.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/file_hash.h"
#include "mods/mod_import.h"
#include "mods/mod_package.h"
#include "mods/mod_removal.h"
#include "mods/mod_resolver.h"
#include "runtime/runtime.h"
#include "support/recording_shell.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "support/user_attributes.h"
#include "support/zip_builder.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::everyone_may_write;
using testing::make_mod_package;
using testing::read_file;
using testing::RecordedRequest;
using testing::TestResponse;
using testing::TestServer;
using testing::write_file;

// Every file of a folder with its content, to show that a failed call changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

// The writing end of a pipe, once something has opened it for reading (a pipe opens for writing
// only then); -1 when nothing did within the task deadline.
int open_once_read(const fs::path& pipe) {
    const auto give_up = std::chrono::steady_clock::now() + testing::kTaskDeadline;
    while (std::chrono::steady_clock::now() < give_up) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) return writer;
        if (errno != ENXIO) {
            ADD_FAILURE() << "opening the pipe for writing: " << std::strerror(errno);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

class ModInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        st->paths = make_data_paths(tmp / "app", tmp / "data", tmp / "xdg");
        st->profiles.paths = st->paths;
        HttpClientOptions options;
        options.test_ca_file = certs->ca_file().string();
        auto api = build_api_client(runtime.executor(), &shell, server->base_url() + "/v1", false, std::move(options));
        ASSERT_TRUE(api);
        st->api = std::move(*api);
        st->shell = &shell;
        st->executor = runtime.executor();
        // A pinned profile: the choice never needs the release manifest.
        write_file(st->paths.profiles_dir / "p1.json", R"({"id": "p1", "minecraft_version": "1.21"})");
    }

    fs::path mods() const { return st->paths.instances_dir / "p1" / "mods"; }

    // Publishes the versions of a catalogue mod, each with a real package served at its address.
    struct Published {
        std::string version;
        json depends = json::object();
        json extra = json::object();  // replaces members of the version object
        std::string package_id = "";  // the id inside the package, when it differs
        // Runs on the server's thread when the package is asked for, before a byte of it is sent.
        std::function<void()> on_download = nullptr;
    };
    void publish(const std::string& slug, const std::vector<Published>& versions) {
        json list = json::array();
        for (const auto& p : versions) {
            const std::string id = p.package_id.empty() ? slug : p.package_id;
            const std::string bytes =
                make_mod_package(json{{"id", id}, {"version", p.version}, {"name", "The " + slug}, {"depends", p.depends}}.dump());
            const std::string path = fmt::format("/pkg/{}-{}.vornm", slug, p.version);
            if (p.on_download) {
                server->route("GET", path, [bytes, hook = p.on_download](const RecordedRequest&) {
                    hook();
                    TestResponse package;
                    package.body = bytes;
                    return package;
                });
            } else {
                server->serve_bytes(path, bytes);
            }
            json version{{"version", p.version},
                         {"channel", "release"},
                         {"file_url", server->base_url() + path},
                         {"sha256", hash_bytes_hex(bytes, HashKind::Sha256)},
                         {"size", bytes.size()},
                         {"metadata", {{"id", slug}, {"version", p.version}, {"name", "The " + slug}, {"depends", p.depends}}},
                         {"game_versions", json::array({"1.21"})}};
            version.update(p.extra);
            list.push_back(version);
        }
        server->route("GET", "/v1/mods/" + slug + "/versions", TestResponse::json(list.dump()));
    }

    Result<std::vector<InstalledMod>> install(std::string slug, std::optional<std::string> exact = {},
                                              bool force = false) {
        auto out = testing::run_task(runtime, resolve_and_install(*st, "p1", std::move(slug), std::move(exact), force));
        if (!out) return fail(AppError::internal("the install never finished"));
        return std::move(*out);
    }

    std::vector<ModUpdate> updates() {
        auto out = testing::run_task(runtime, mods_updates(*st, "p1"));
        EXPECT_TRUE(out && *out);
        return out && *out ? **out : std::vector<ModUpdate>{};
    }

    std::size_t changed_events() const {
        return std::ranges::count_if(shell.events(), [](const auto& e) { return e.first == "mods://changed"; });
    }

    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    std::unique_ptr<TestServer> server = TestServer::start_https(*certs);
    std::unique_ptr<TestServer> plain = TestServer::start_http();
    // One worker, so that a step that holds up a worker holds up every other command as well.
    Runtime runtime{1};
    testing::TempDir tmp;
    testing::RecordingShell shell;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

TEST_F(ModInstallTest, InstallsTheModWithItsDependenciesAndTellsThePage) {
    publish("app", {{.version = "1.1", .depends = {{"lib", "^1"}, {"minecraft", "1.21"}}}, {.version = "1.0"}});
    publish("lib", {{.version = "2.0"}, {.version = "1.4"}, {.version = "1.5-beta", .extra = {{"channel", "beta"}}}});

    auto written = install("app");
    ASSERT_TRUE(written) << app_error_message(written.error());
    ASSERT_EQ(written->size(), 2u);
    EXPECT_EQ((*written)[0].id, "app");
    EXPECT_EQ((*written)[0].version, "1.1");
    EXPECT_FALSE((*written)[0].dependency);
    EXPECT_EQ((*written)[1].id, "lib");
    EXPECT_EQ((*written)[1].version, "1.4");
    EXPECT_TRUE((*written)[1].dependency);
    EXPECT_EQ((*written)[1].slug, "lib");
    EXPECT_EQ((*written)[1].sha256, hash_bytes_hex(read_file(mods() / "lib-1.4.vornm"), HashKind::Sha256));
    EXPECT_EQ(read_mod_index(mods()).size(), 2u);
    EXPECT_EQ(changed_events(), 1u);
    for (const RecordedRequest& r : server->requests()) {
        EXPECT_TRUE(r.header("Authorization").empty()) << r.target;
        EXPECT_NE(r.target, "/v1/mods/minecraft/versions");
    }

    // Already there: nothing fetched, the index written back, the page told anyway.
    server->clear_requests();
    auto again = install("app");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(changed_events(), 2u);

    // An exact version is installed even when it is older, and its file replaces the newer one.
    auto older = install("app", "1.0");
    ASSERT_TRUE(older) << app_error_message(older.error());
    ASSERT_EQ(older->size(), 1u);
    EXPECT_TRUE(fs::exists(mods() / "app-1.0.vornm"));
    EXPECT_FALSE(fs::exists(mods() / "app-1.1.vornm"));

    // The check asks the catalogue alone: lib is offered 2.0, which app's own ^1 would not take.
    auto rows = updates();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(write_json(rows[0]).dump(), R"({"id":"app","slug":"app","name":"The app","current":"1.0","latest":"1.1"})");
    EXPECT_EQ(rows[1].latest, "2.0");
}

TEST_F(ModInstallTest, FailedDownloadsLeaveTheModsFolderAsItWas) {
    // A mod already installed, so that the folder has something to lose.
    publish("keep", {{.version = "1.0"}});
    ASSERT_TRUE(install("keep"));
    plain->route("GET", "/pkg.vornm", TestResponse::text("plain"));
    TestResponse to_plain;
    to_plain.status = 302;
    to_plain.headers = {{"Location", plain->base_url() + "/pkg.vornm"}};
    server->route("GET", "/moved.vornm", to_plain);

    struct Case {
        const char* label;
        json extra;
        AppError expected;
    };
    const Case cases[] = {
        {"published digest differs", {{"sha256", std::string(64, 'a')}},
         AppError::integrity("lib-1.0.vornm does not match its published SHA-256")},
        {"body longer than published", {{"size", 10}},
         AppError::integrity("lib-1.0.vornm does not match its published SHA-256")},
        {"plain http address", {{"file_url", plain->base_url() + "/pkg.vornm"}},
         AppError::integrity("mod download must use https")},
        {"another scheme", {{"file_url", "ftp://example.test/pkg.vornm"}},
         AppError::integrity("mod download must use https")},
        {"mock address outside mock mode", {{"file_url", "mock://mods/lib/1.0"}},
         AppError::integrity("mock package outside mock mode")},
        {"too large to hold", {{"size", 536870913}}, AppError::invalid("mod package is too large")},
        {"unsafe file name", {{"file_name", "../lib.vornm"}}, AppError::integrity("unsafe package file name `../lib.vornm`")},
    };
    for (const auto& c : cases) {
        publish("app", {{.version = "1.0", .depends = {{"lib", "*"}}}});
        publish("lib", {{.version = "1.0", .extra = c.extra}});
        const auto before = snapshot(mods());
        auto written = install("app");
        ASSERT_FALSE(written) << c.label;
        EXPECT_EQ(written.error(), c.expected) << c.label << ": " << app_error_message(written.error());
        EXPECT_EQ(snapshot(mods()), before) << c.label;
    }
    EXPECT_EQ(plain->connection_count(), 0u) << "nothing is ever asked of a plain http server";

    // A redirect cannot lead a download off https.
    publish("app", {{.version = "1.0", .depends = {{"lib", "*"}}}});
    publish("lib", {{.version = "1.0", .extra = {{"file_url", server->base_url() + "/moved.vornm"}}}});
    const auto before = snapshot(mods());
    EXPECT_FALSE(install("app"));
    EXPECT_EQ(plain->connection_count(), 0u);
    EXPECT_EQ(snapshot(mods()), before);

    // The package says it is another mod than the catalogue does.
    publish("app", {{.version = "1.0", .package_id = "other"}});
    auto swapped = install("app");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), AppError::integrity("package id `other` does not match the catalogue id `app`"));

    // Unknown to the catalogue.
    publish("app", {{.version = "1.0", .depends = {{"libx", "^2"}}}});
    EXPECT_EQ(install("app").error(), AppError::not_found("Requires `libx` ^2, which is not in the Vorn mod catalogue"));
    EXPECT_EQ(snapshot(mods()), before);
}

TEST_F(ModInstallTest, ConflictsWithInstalledModsAreRefusedBeforeAnyDownload) {
    publish("lib", {{.version = "1.0"}});
    publish("kit", {{.version = "1.0", .depends = {{"lib", "^1"}}}});
    ASSERT_TRUE(install("kit"));
    publish("lib", {{.version = "2.0"}});
    server->clear_requests();
    auto refused = install("lib", "2.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::conflict("The kit requires lib ^1, but this would install 2.0"));
    for (const RecordedRequest& r : server->requests()) EXPECT_FALSE(r.target.starts_with("/pkg/")) << r.target;

    publish("breaker", {{.version = "1.0", .extra = {{"metadata", {{"id", "breaker"}, {"version", "1.0"}, {"breaks", {{"kit", "*"}}}}}}}});
    EXPECT_EQ(install("breaker").error(), AppError::conflict("breaker 1.0 is incompatible with The kit 1.0"));
}

TEST_F(ModInstallTest, RemovalCascadesAndUpdatesSkipLocalMods) {
    publish("lib", {{.version = "1.0"}});
    publish("kit", {{.version = "1.0", .depends = {{"lib", "*"}}}});
    ASSERT_TRUE(install("kit"));
    // A local package of a mod the catalogue knows: never offered as an update.
    write_file(mods() / "local.vornm", make_mod_package(R"({"id":"lib2","version":"0.1"})"));
    publish("lib2", {{.version = "9.0"}});
    EXPECT_TRUE(updates().empty());

    auto refused = mod_remove(*st, "p1", "lib", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::conflict("The lib is required by The kit"));
    EXPECT_TRUE(fs::exists(mods() / "lib-1.0.vornm"));

    const auto events_before = changed_events();
    auto removed = mod_remove(*st, "p1", "kit", false);
    ASSERT_TRUE(removed) << app_error_message(removed.error());
    EXPECT_EQ(*removed, (std::vector<std::string>{"The kit", "The lib"}));
    EXPECT_FALSE(fs::exists(mods() / "kit-1.0.vornm"));
    EXPECT_FALSE(fs::exists(mods() / "lib-1.0.vornm"));
    EXPECT_TRUE(fs::exists(mods() / "local.vornm"));
    ASSERT_EQ(read_mod_index(mods()).size(), 1u);
    EXPECT_EQ(changed_events(), events_before + 1);
    EXPECT_EQ(mod_remove(*st, "p1", "kit", false).error(), AppError::not_found("That mod is not installed"));
}

TEST_F(ModInstallTest, RemovalKeepsWhatAnotherCommandRecorded) {
    publish("kit", {{.version = "1.0"}});
    ASSERT_TRUE(install("kit"));
    write_file(tmp / "mine.vornm", make_mod_package(R"({"id":"mine","version":"1.0"})"));
    auto imported = import_mod_package(*st, "p1", (tmp / "mine.vornm").string());
    ASSERT_TRUE(imported) << app_error_message(imported.error());

    ASSERT_TRUE(mod_remove(*st, "p1", "kit", false));
    auto index = read_mod_index(mods());
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(write_json(index[0]).dump(), write_json(*imported).dump());
}

TEST_F(ModInstallTest, APackageNeverTakesTheFileOfAnotherMod) {
    // The user's own build, which may be their only copy.
    write_file(tmp / "mine.vornm", make_mod_package(R"({"id":"mine","version":"1.0"})"));
    ASSERT_TRUE(import_mod_package(*st, "p1", (tmp / "mine.vornm").string()));
    const std::string theirs = read_file(mods() / "mine-1.0.vornm");

    struct Case {
        const char* label;
        json app_extra;
        json lib_extra;
        AppError expected;
    };
    const Case cases[] = {
        {"the file of an imported mod", {{"file_name", "mine-1.0.vornm"}}, json::object(),
         AppError::conflict("`app` would replace the file `mine-1.0.vornm` of `mine`")},
        {"the file of an earlier package of the plan", json::object(), {{"file_name", "app-1.0.vornm"}},
         AppError::conflict("`lib` would replace the file `app-1.0.vornm` of `app`")},
    };
    for (const auto& c : cases) {
        publish("app", {{.version = "1.0", .depends = {{"lib", "*"}}, .extra = c.app_extra}});
        publish("lib", {{.version = "1.0", .extra = c.lib_extra}});
        server->clear_requests();
        const auto before = snapshot(mods());
        auto written = install("app");
        ASSERT_FALSE(written) << c.label;
        EXPECT_EQ(written.error(), c.expected) << c.label << ": " << app_error_message(written.error());
        EXPECT_EQ(snapshot(mods()), before) << c.label;
        for (const RecordedRequest& r : server->requests()) EXPECT_FALSE(r.target.starts_with("/pkg/")) << c.label;
    }
    EXPECT_EQ(read_file(mods() / "mine-1.0.vornm"), theirs);
}

TEST_F(ModInstallTest, PackagesWaitInTheirPartFilesAndMoveIntoPlace) {
    struct Seen {
        std::string app_part;
        ino_t app_part_inode = 0;
        bool app_in_place = false;
        bool lib_part = false;
    };
    std::promise<Seen> seen;
    auto seen_later = seen.get_future();
    auto look = [&] {
        Seen now;
        now.app_part = read_file(mods() / "app-1.0.vornm.part");
        struct stat info {};
        if (::stat((mods() / "app-1.0.vornm.part").c_str(), &info) == 0) now.app_part_inode = info.st_ino;
        now.app_in_place = fs::exists(mods() / "app-1.0.vornm");
        now.lib_part = fs::is_regular_file(mods() / "lib-1.0.vornm.part");
        seen.set_value(std::move(now));
    };
    publish("app", {{.version = "1.0", .depends = {{"lib", "*"}}}});
    publish("lib", {{.version = "1.0", .on_download = look}});
    // A link planted where a part file goes is replaced, never written through. It leads to a file
    // in the folder: one that leads out keeps every mod command from starting.
    fs::create_directories(mods());
    write_file(mods() / "victim", "someone else's file");
    fs::create_symlink(mods() / "victim", mods() / "lib-1.0.vornm.part");

    auto written = install("app");
    ASSERT_TRUE(written) << app_error_message(written.error());
    const Seen during = seen_later.get();
    EXPECT_FALSE(during.app_part.empty()) << "the first package waits on disk while the second downloads";
    EXPECT_FALSE(during.app_in_place) << "nothing is in place before every package is verified";
    EXPECT_TRUE(during.lib_part) << "the second package streams into its own part file";

    struct stat placed {};
    ASSERT_EQ(::stat((mods() / "app-1.0.vornm").c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino, during.app_part_inode) << "the part file itself is moved into place";
    EXPECT_EQ(read_file(mods() / "app-1.0.vornm"), during.app_part);
    EXPECT_EQ(read_file(mods() / "victim"), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(mods() / "lib-1.0.vornm"));
    for (const auto& [name, content] : snapshot(mods())) EXPECT_FALSE(name.ends_with(".part")) << name;
}

// Part files wait in the mods folder until a plan ends; a killed install leaves them. The next
// plan removes those, and only those: not a part file an install or import still holds, nor a file
// the launcher never names so, nor a download another program is saving into the folder.
TEST_F(ModInstallTest, TheNextPlanRemovesOnlyThePartFilesAKilledInstallLeft) {
    fs::create_directories(mods());
    const fs::path record = mod_part_record_file(st->paths);
    {
        // Its install was killed: the part stays, and nothing holds it any more.
        auto killed = PackagePart::create(mods() / "old-1.0.vornm.part", record);
        ASSERT_TRUE(killed);
        ASSERT_TRUE((*killed)->append("half a package"));
    }
    write_file(mods() / "notes.part", "the user's");
    write_file(mods() / "victim", "someone else's file");
    fs::create_symlink(mods() / "victim", mods() / "link-1.0.vornm.part");
    auto busy = PackagePart::create(mods() / "busy-1.0.vornm.part", record);
    ASSERT_TRUE(busy);
    ASSERT_TRUE((*busy)->append("still arriving"));
    // A browser saves a download in progress beside its final name, holding no lock.
    const FileDescriptor browser(
        ::open((mods() / "mine-2.0.vornm.part").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_GE(browser.get(), 0);
    ASSERT_EQ(::write(browser.get(), "first half, ", 12), 12);

    publish("kit", {{.version = "1.0"}});
    auto written = install("kit");
    ASSERT_TRUE(written) << app_error_message(written.error());
    EXPECT_FALSE(fs::exists(mods() / "old-1.0.vornm.part"));
    EXPECT_EQ(read_file(mods() / "notes.part"), "the user's");
    EXPECT_TRUE(fs::is_symlink(mods() / "link-1.0.vornm.part"));
    EXPECT_EQ(read_file(mods() / "victim"), "someone else's file");
    EXPECT_EQ(read_file(mods() / "busy-1.0.vornm.part"), "still arriving");
    EXPECT_LT(::getxattr((mods() / "kit-1.0.vornm").c_str(), "user.vorn.part", nullptr, 0), 0)
        << "an installed package is no part file";

    ASSERT_EQ(::write(browser.get(), "second half", 11), 11);
    EXPECT_EQ(::rename((mods() / "mine-2.0.vornm.part").c_str(), (mods() / "mine-2.0.vornm").c_str()), 0)
        << "the browser's download is finished at its name: " << std::strerror(errno);
    EXPECT_EQ(read_file(mods() / "mine-2.0.vornm"), "first half, second half");
}

// A killed install's part goes on the next plan where the file system keeps no user attributes
// too, and its package installs over it; a leftover whose name another program has reused since is
// that program's file and stays.
TEST_F(ModInstallTest, TheNextPlanTellsTheLaunchersLeftoversByItsOwnRecord) {
    fs::create_directories(mods());
    const fs::path record = mod_part_record_file(st->paths);
    for (const char* name : {"kit-1.0.vornm.part", "old-1.0.vornm.part", "reused-1.0.vornm.part"}) {
        auto killed = PackagePart::create(mods() / name, record);
        ASSERT_TRUE(killed) << app_error_message(killed.error());
        ASSERT_TRUE((*killed)->append("half a package"));
    }
    testing::strip_user_attributes(mods() / "kit-1.0.vornm.part");
    testing::strip_user_attributes(mods() / "old-1.0.vornm.part");
    // A browser saves a download of its own under a leftover's name, truncating it.
    const FileDescriptor browser(::open((mods() / "reused-1.0.vornm.part").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_GE(browser.get(), 0);
    ASSERT_EQ(::write(browser.get(), "first half, ", 12), 12);

    publish("kit", {{.version = "1.0"}});
    auto written = install("kit");
    ASSERT_TRUE(written) << app_error_message(written.error());
    EXPECT_TRUE(fs::is_regular_file(mods() / "kit-1.0.vornm"));
    EXPECT_FALSE(fs::exists(mods() / "kit-1.0.vornm.part"));
    EXPECT_FALSE(fs::exists(mods() / "old-1.0.vornm.part"));
    EXPECT_EQ(read_file(mods() / "reused-1.0.vornm.part"), "first half, ");

    ASSERT_EQ(::write(browser.get(), "second half", 11), 11);
    EXPECT_EQ(::rename((mods() / "reused-1.0.vornm.part").c_str(), (mods() / "reused-1.0.vornm").c_str()), 0)
        << "the browser's download is finished at its name: " << std::strerror(errno);
    EXPECT_EQ(read_file(mods() / "reused-1.0.vornm"), "first half, second half");
}

// The import checks the package, copies it into its part file and checks the copy, which is what
// moves into place: a source changed between the check and the copy ends the import with nothing
// installed, however it was changed, time stamps or not.
TEST_F(ModInstallTest, AnImportInstallsOnlyTheBytesItChecked) {
    const fs::path source = tmp / "mine.vornm";
    const std::string package = make_mod_package(R"({"id":"mine","version":"1.0"})");
    // The manifest's name in the central directory, at the end of the package.
    const std::size_t manifest_name = package.rfind(kModManifestEntry);
    ASSERT_NE(manifest_name, std::string::npos);
    const std::size_t last_letter = manifest_name + kModManifestEntry.size() - 1;
    char* mapped = nullptr;

    const AppError changed = AppError::integrity("mine.vornm changed while it was added");
    struct Case {
        const char* label;
        std::function<void()> during_copy;
        std::optional<AppError> refused;
    };
    const Case cases[] = {
        {"left alone", [] {}, std::nullopt},
        {"grown", [&] { std::ofstream(source, std::ios::binary | std::ios::app) << "more"; }, changed},
        {"cut short", [&] { fs::resize_file(source, package.size() / 2); },
         AppError::integrity("the package got shorter while it was read")},
        {"rewritten in place",
         [&] { write_file(source, make_mod_package(R"({"id":"mine","version":"1.0","name":"B"})")); }, changed},
        {"written through a shared mapping", [&] { mapped[last_letter] = 'N'; }, changed},
    };
    for (const auto& c : cases) {
        write_file(source, package);
        const FileDescriptor writable(::open(source.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(writable.get(), 0);
        void* map = ::mmap(nullptr, package.size(), PROT_READ | PROT_WRITE, MAP_SHARED, writable.get(), 0);
        ASSERT_NE(map, MAP_FAILED);
        mapped = static_cast<char*>(map);
        // Made dirty now: a later write to the page through the mapping then touches no time stamp.
        volatile char* page = mapped + last_letter;
        *page = *page;
        const auto before = snapshot(mods());

        ImportHooks hooks;
        hooks.before_copy = [&](const fs::path&) { c.during_copy(); };
        auto imported = import_mod_package(*st, "p1", source.string(), hooks);
        ::munmap(map, package.size());
        if (!c.refused) {
            ASSERT_TRUE(imported) << c.label << ": " << app_error_message(imported.error());
            const std::string installed = hash_bytes_hex(read_file(mods() / "mine-1.0.vornm"), HashKind::Sha256);
            EXPECT_EQ(installed, hash_bytes_hex(package, HashKind::Sha256)) << c.label;
            EXPECT_EQ(imported->sha256, installed) << c.label;
            ASSERT_EQ(read_mod_index(mods()).size(), 1u) << c.label;
            EXPECT_EQ(read_mod_index(mods())[0].sha256, installed) << c.label;
            continue;
        }
        ASSERT_FALSE(imported) << c.label;
        EXPECT_EQ(imported.error(), *c.refused) << c.label << ": " << app_error_message(imported.error());
        EXPECT_EQ(snapshot(mods()), before) << c.label << ": nothing is installed, no part file is left";
    }
}

// A game folder the user chose is checked again before the packages move in: once others may
// write it, the install ends with nothing in place.
TEST_F(ModInstallTest, AChosenGameFolderOthersMayWriteByTheEndTakesNoPackage) {
    const fs::path chosen = tmp / "games" / "mine";
    fs::create_directories(chosen);
    write_file(st->paths.profiles_dir / "p2.json",
               json{{"id", "p2"}, {"minecraft_version", "1.21"}, {"game_dir", chosen.string()}}.dump());
    publish("kit", {{.version = "1.0", .on_download = [&] { fs::permissions(tmp / "games", fs::perms(0777)); }}});
    auto out = testing::run_task(runtime, resolve_and_install(*st, "p2", "kit", std::nullopt, false));
    ASSERT_TRUE(out) << "the install never finished";
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error(), everyone_may_write(tmp / "games"));
    EXPECT_EQ(snapshot(chosen / "mods"), (std::map<std::string, std::string>{}));
}

// So is the data folder, whose builds the game runs with the mods: once others may write it, the
// install into a folder the launcher made ends with nothing in place.
TEST_F(ModInstallTest, ADataFolderOthersMayWriteByTheEndTakesNoPackage) {
    fs::create_directories(st->paths.data_dir);
    publish("kit", {{.version = "1.0", .on_download = [&] { fs::permissions(st->paths.data_dir, fs::perms(0777)); }}});
    auto out = testing::run_task(runtime, resolve_and_install(*st, "p1", "kit", std::nullopt, false));
    ASSERT_TRUE(out) << "the install never finished";
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error(), testing::everyone_may_write_to_data(st->paths.data_dir));
    EXPECT_EQ(snapshot(mods()), (std::map<std::string, std::string>{}));
}

TEST_F(ModInstallTest, TheWritePhaseWaitsForTheDiskOffTheRuntimesWorker) {
    const fs::path index = mods() / kModIndexFile;
    std::promise<void> downloading;
    auto downloading_now = downloading.get_future();
    // Once the plan is downloading, the index becomes a pipe: the write phase's read of it then
    // waits until this test writes it, as on a disk that does not answer.
    publish("app", {{.version = "1.0", .on_download = [&] {
                         fs::remove(index);
                         ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
                         downloading.set_value();
                     }}});
    std::promise<Result<std::vector<InstalledMod>>> done;
    auto finished = done.get_future();
    runtime.spawn(testing::deliver_to(resolve_and_install(*st, "p1", "app", std::nullopt, false), std::move(done)));

    ASSERT_EQ(downloading_now.wait_for(testing::kTaskDeadline), std::future_status::ready);
    const int writer = open_once_read(index);
    ASSERT_GE(writer, 0) << "the write phase never read the index";

    auto other = testing::run_task(runtime, []() -> boost::asio::awaitable<int> { co_return 1; }());
    EXPECT_TRUE(other) << "another command ran while the write phase waited for the disk";

    const std::string empty_index = R"({"mods": []})";
    EXPECT_EQ(::write(writer, empty_index.data(), empty_index.size()), static_cast<ssize_t>(empty_index.size()));
    ::close(writer);
    ASSERT_EQ(finished.wait_for(testing::kTaskDeadline), std::future_status::ready);
    auto written = finished.get();
    ASSERT_TRUE(written) << app_error_message(written.error());
    ASSERT_EQ(read_mod_index(mods()).size(), 1u);
}

// The import and the listing read whole packages from disk: both wait for it on a pool, and the
// runtime's one worker goes on with other commands meanwhile.
TEST_F(ModInstallTest, ImportAndListingWaitForTheDiskOffTheRuntimesWorker) {
    write_file(tmp / "mine.vornm", make_mod_package(R"({"id":"mine","version":"1.0"})"));
    using Listing = Result<std::vector<InstalledMod>>;
    struct Case {
        const char* label;
        std::function<void(std::promise<Listing>)> start;
    };
    const Case cases[] = {
        {"the import",
         [&](std::promise<Listing> done) {
             auto importing = [](AppState& s, std::string path) -> boost::asio::awaitable<Listing> {
                 auto pending = mod_import(s, "p1", std::move(path));
                 auto imported = co_await std::move(pending);
                 if (!imported) co_return fail(imported.error());
                 co_return std::vector<InstalledMod>{*imported};
             };
             runtime.spawn(testing::deliver_to(importing(*st, (tmp / "mine.vornm").string()), std::move(done)));
         }},
        {"the listing",
         [&](std::promise<Listing> done) {
             runtime.spawn(testing::deliver_to(mods_installed(*st, "p1"), std::move(done)));
         }},
    };
    for (const auto& c : cases) {
        // The index is a pipe: reading it waits until this test writes it, as on a disk that does
        // not answer.
        const fs::path index = mods() / kModIndexFile;
        fs::create_directories(mods());
        fs::remove(index);
        ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
        std::promise<Listing> done;
        auto finished = done.get_future();
        c.start(std::move(done));

        const int writer = open_once_read(index);
        ASSERT_GE(writer, 0) << c.label << " never read the index";

        auto other = testing::run_task(runtime, []() -> boost::asio::awaitable<int> { co_return 1; }());
        EXPECT_TRUE(other) << "another command ran while " << c.label << " waited for the disk";

        const std::string empty_index = R"({"mods": []})";
        EXPECT_EQ(::write(writer, empty_index.data(), empty_index.size()), static_cast<ssize_t>(empty_index.size()));
        ::close(writer);
        ASSERT_EQ(finished.wait_for(testing::kTaskDeadline), std::future_status::ready) << c.label;
        auto listed = finished.get();
        ASSERT_TRUE(listed) << c.label << ": " << app_error_message(listed.error());
        ASSERT_EQ(listed->size(), 1u) << c.label;
        EXPECT_EQ((*listed)[0].id, "mine") << c.label;
    }
}

}  // namespace
}  // namespace vorn
