// A whole install against loopback fakes of the maker's service (a manifest signed here), the
// build-file host, Mojang's metadata, asset and runtime hosts and Minecraft services: the events,
// installed.json, the offline fallback, the lock, cancelling, local copies and pruning.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/app_setup.h"
#include "app/settings.h"
#include "datadir/data_dir_move.h"
#include "fsutil/base64.h"
#include "fsutil/file_hash.h"
#include "fsutil/time.h"
#include "installer/install_pipeline.h"
#include "installer/install_record.h"
#include "installer/tree_file_systems.h"
#include "installer/installed_index.h"
#include "installer/java_runtime.h"
#include "fsutil/tree_trust.h"
#include "launch/game_leavings.h"
#include "launch/game_process.h"
#include "launch/game_watch.h"
#include "launch/own_programs.h"
#include "integration/outside_services_rig.h"
#include "microsoft/token_cache.h"
#include "support/command_call.h"
#include "support/recording_shell.h"
#include "support/release_signer.h"
#include "support/shared_folders.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TestResponse;

constexpr std::string_view kUuid = "069a79f444e94726a5befca90e38aaf5";
constexpr std::string_view kMinecraft = "26.3";
// How long the tests of the moment after a game's end hold its record back: long enough for a
// command sent then to meet the trees before the record, on a busy machine too.
constexpr auto kEndRecordHeldBack = std::chrono::milliseconds(500);
constexpr std::string_view kRuntimeIndexPath = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

std::string sha1(std::string_view bytes) { return hash_bytes_hex(bytes, HashKind::Sha1); }
std::string sha256(std::string_view bytes) { return hash_bytes_hex(bytes, HashKind::Sha256); }

struct BuildFile {
    std::string path;
    std::string bytes;
};

class InstallPipelineTest : public testing::OutsideServicesTest {
protected:
    void SetUp() override {
        testing::write_file(accounts_file, fmt::format(R"([{{"uuid":"{}","name":"Notch","mock":false}}])", kUuid));
        start_state();
        ASSERT_TRUE(store_account_tokens(&credentials, kUuid, "REFRESH", McToken{"MC-TOKEN", unix_now() + 86400}));
        for (auto* host : {&st->api->hosts.mojang_meta, &st->api->hosts.mojang_launcher_meta}) *host = server->base_url();
        st->api->hosts.mojang_resources = server->base_url() + "/objects";
        st->env.release_pubkey = signer.public_key_base64();
        st->paths.data_dir = dir / "data";
        st->paths.builds_dir = dir / "data" / "builds";
        st->paths.versions_dir = dir / "data" / "shared" / "versions";
        st->paths.assets_dir = dir / "data" / "shared" / "assets";
        st->shell = &shell;
        testing::write_file(dir / "settings.json",
                            fmt::format(R"({{"selected_account":"{}","concurrent_downloads":3}})", kUuid));
        st->settings = std::make_unique<SettingsStore>(dir / "settings.json", load_settings_file(dir / "settings.json"));

        server->route("GET", "/minecraft/profile",
                      TestResponse::json(fmt::format(R"({{"id":"{}","name":"Notch","skins":[],"capes":[]}})", kUuid)));
        serve_mojang();
        publish("1.0.0", {{"vorn", "client program"}, {"lib/core.bin", "core v1"}});
    }

    // The channel's signed manifest with one client build of these files.
    void publish(std::string version, std::vector<BuildFile> files) { serve_manifest({release(version, files)}); }

    // One client build of a manifest, its files served.
    std::string release(const std::string& version, const std::vector<BuildFile>& files,
                        std::string_view minecraft = kMinecraft) {
        std::string listed;
        for (const auto& f : files) {
            const std::string url = fmt::format("{}/files/{}/{}", server->base_url(), version, f.path);
            server->serve_bytes(fmt::format("/files/{}/{}", version, f.path), f.bytes);
            if (!listed.empty()) listed += ",";
            listed += fmt::format(R"({{"path":"{}","size":{},"sha256":"{}","url":"{}","executable":{}}})", f.path,
                                  f.bytes.size(), sha256(f.bytes), url, f.path == "vorn");
        }
        return fmt::format(R"({{"product":"client","target":"linux","arch":"x86_64","version":"{}",)"
                           R"("minecraft_version":"{}","files":[{}]}})",
                           version, minecraft, listed);
    }

    // A manifest signed for `channel`, served where the stable channel's manifest is asked for,
    // with `generated_at` when given.
    void serve_manifest(const std::vector<std::string>& releases, std::string_view channel = "stable",
                        std::optional<std::string> generated_at = std::nullopt) {
        serve_manifest_dated(releases, generated_at ? fmt::format(R"("{}")", *generated_at) : "", channel);
    }

    // The same, with `generated_at` as this JSON text (none when empty), so that it can be null.
    void serve_manifest_dated(const std::vector<std::string>& releases, std::string_view generated_at_json,
                              std::string_view channel = "stable") {
        const std::string made =
            generated_at_json.empty() ? "" : fmt::format(R"("generated_at":{},)", generated_at_json);
        const std::string payload = fmt::format(R"({{"schema":1,"channel":"{}",{}"releases":[{}]}})", channel, made,
                                                fmt::join(releases, ","));
        server->route("GET", "/v1/releases/stable/manifest", TestResponse::json(signer.envelope(payload)));
    }

    // A time `seconds` from now (before it when negative), as the service writes `generated_at`.
    static std::string time_from_now(std::int64_t seconds) {
        return format_utc_iso8601(static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) + seconds));
    }

    void serve_mojang() {
        const std::string asset = "asset bytes";
        asset_index = fmt::format(R"({{"objects":{{"icon.png":{{"hash":"{}","size":{}}}}}}})", sha1(asset), asset.size());
        server->serve_bytes(fmt::format("/objects/{}/{}", sha1(asset).substr(0, 2), sha1(asset)), asset);
        server->route("GET", "/idx/19.json", TestResponse::json(asset_index));
        client_jar = testing::make_zip({{"assets/minecraft/lang/en_us.json", "{}"},
                                        {"pack.mcmeta", "meta"},
                                        {"net/minecraft/Main.class", "code"},
                                        {"../outside.txt", "no"}});
        server->serve_bytes("/jar/client.jar", client_jar);
        server->serve_bytes("/jar/server.jar", server_jar);
        server->serve_bytes("/rt/java", java_bytes);
        version_document = fmt::format(
            R"({{"assetIndex":{{"id":"19","sha1":"{}","size":{},"url":"{}/idx/19.json"}},)"
            R"("downloads":{{"client":{{"sha1":"{}","size":{},"url":"{}/jar/client.jar"}},)"
            R"("server":{{"sha1":"{}","size":{},"url":"{}/jar/server.jar"}}}},)"
            R"("javaVersion":{{"component":"java-runtime-delta","majorVersion":21}}}})",
            sha1(asset_index), asset_index.size(), server->base_url(), sha1(client_jar), client_jar.size(),
            server->base_url(), sha1(server_jar), server_jar.size(), server->base_url());
        server->route("GET", "/v/26.3.json", TestResponse::json(version_document));
        // 26.2 shares the document, so that a pin can choose an older Minecraft version.
        server->route("GET", "/mc/game/version_manifest_v2.json",
                      TestResponse::json(fmt::format(
                          R"({{"versions":[{{"id":"26.3","url":"{0}/v/26.3.json","sha1":"{1}"}},)"
                          R"({{"id":"26.2","url":"{0}/v/26.3.json","sha1":"{1}"}}]}})",
                          server->base_url(), sha1(version_document))));
        runtime_manifest = fmt::format(
            R"({{"files":{{"bin":{{"type":"directory"}},)"
            R"("bin/java":{{"type":"file","executable":true,"downloads":{{"raw":{{"sha1":"{}","size":{},"url":"{}/rt/java"}}}}}},)"
            R"("lib/java-link":{{"type":"link","target":"../bin/java"}}}}}})",
            sha1(java_bytes), java_bytes.size(), server->base_url());
        server->route("GET", "/rt/manifest.json", TestResponse::json(runtime_manifest));
        server->route("GET", std::string(kRuntimeIndexPath),
                      TestResponse::json(fmt::format(
                          R"({{"linux":{{"java-runtime-delta":[{{"manifest":{{"sha1":"{}","size":{},"url":"{}/rt/manifest.json"}}}}]}}}})",
                          sha1(runtime_manifest), runtime_manifest.size(), server->base_url())));
    }

    // Profile "p1" stored with its game folder in the data folder's instances.
    void use_profile_p1() {
        st->paths.profiles_dir = dir / "data" / "profiles";
        st->paths.instances_dir = dir / "data" / "instances";
        st->profiles.paths = st->paths;
        testing::write_file(st->paths.profiles_dir / "p1.json", R"({"id": "p1"})");
        fs::create_directories(st->paths.instances_dir / "p1");
    }

    Result<InstalledBuild> install(bool verify = false, std::optional<std::string> pin = std::nullopt) {
        return run(install_for_profile(*st, "p1", "stable", std::move(pin), verify));
    }

    // The phases in order, each run of ticks of one phase counted once.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : shell.events()) {
            EXPECT_EQ(name, "install://progress");
            const std::string phase = payload["phase"].get<std::string>();
            if (out.empty() || out.back() != phase) out.push_back(phase);
        }
        return out;
    }

    // The full run's phases, with the download ticks that may or may not have come.
    static bool full_run(std::vector<std::string> got, std::string_view last = "done") {
        std::erase(got, "downloading");
        return got == std::vector<std::string>{"manifest", "extracting", "runtime", std::string(last)};
    }

    InstalledIndex index_on_disk() {
        auto read = installed_index_from_json(testing::read_file(st->paths.data_dir / "installed.json"));
        EXPECT_TRUE(read);
        return read ? *read : InstalledIndex{};
    }

    std::size_t requests_under(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
        return n;
    }

    // Plays a game of profile p1 from `build`, as a launch starts and watches it, that keeps a file
    // beside itself and exits; returns once its end has settled what it wrote.
    void play_a_game_that_keeps_a_file(const InstalledBuild& build) {
        const fs::path build_dir = build.dir;
        std::vector<fs::path> roots;
        for (const auto& tree : launched_trees(st->paths.data_dir, build_dir / build.executable, build)) {
            roots.push_back(tree.root);
        }
        auto process = spawn_game(GameSpawn{"/bin/sh", {"-c", "echo kept > kept.txt"}, build_dir, {}, {}});
        ASSERT_TRUE(process) << app_error_message(process.error());
        const auto buffer = std::make_shared<GameLogBuffer>();
        const auto kill_switch = std::make_shared<CancelSignal>();
        st->games.insert({RunningGame{"i1", "p1", "P1", static_cast<std::uint32_t>(process->pid()), unix_now()}, buffer,
                          kill_switch});
        const GameMember top{process->pid(), 0};
        start_game_tasks(WatchedGame{.st = st,
                                     .shell = &shell,
                                     .process = std::move(*process),
                                     .top = top,
                                     .mark = {},
                                     .kill_switch = kill_switch,
                                     .launch_time = fs::file_time_type::clock::now(),
                                     .game_dir = st->paths.instances_dir / "p1",
                                     .instance_id = "i1",
                                     .profile_id = "p1",
                                     .secrets = {},
                                     .buffer = buffer,
                                     .first_lines = {},
                                     .data_dir = st->paths.data_dir,
                                     .trees = std::make_shared<TreesInPlay>(roots, "P1"),
                                     .window_step = LaunchWindowStep::None});
        ASSERT_TRUE(shell.wait_until(
            [](const auto& events, int) {
                return std::ranges::any_of(events, [](const auto& e) {
                    return e.first == "game://state" && e.second["state"] == "exited";
                });
            },
            std::chrono::seconds(20)));
        for (int i = 0; i < 1000 && tree_in_play(build_dir); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(tree_in_play(build_dir)) << "the end never settled";
    }

    // Runs `act` once, as the page hears of the game's end, and holds the end's record back after
    // it for `held`: what `act` starts then meets the moment before the record is written.
    void at_the_games_end(std::function<void()> act, std::chrono::milliseconds held) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        shell.on_emit = [done, act = std::move(act), held](std::string_view event, const OrderedJson& payload) {
            if (event != "game://state" || payload["state"] == "running" || done->exchange(true)) return;
            act();
            std::this_thread::sleep_for(held);
        };
    }

    testing::ReleaseSigner signer;
    testing::RecordingShell shell;
    std::string asset_index;
    std::string client_jar;
    std::string server_jar = "server jar bytes";
    std::string java_bytes = "java program";
    std::string version_document;
    std::string runtime_manifest;
};

TEST_F(InstallPipelineTest, AFullInstallRecordsTheBuildAndReportsEveryPhase) {
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());

    EXPECT_TRUE(full_run(phases())) << fmt::format("{}", fmt::join(phases(), ","));
    const auto events = shell.events();
    const auto& last = events.back().second;
    EXPECT_EQ(last.dump(), fmt::format(R"({{"profile_id":"p1","phase":"done","done_bytes":{0},"total_bytes":{0},)"
                                       R"("files_done":6,"files_total":6,"bytes_per_sec":0}})",
                                       last["total_bytes"].get<std::uint64_t>()));
    EXPECT_EQ(events.front().second["total_bytes"], 0);

    const fs::path build_dir = st->paths.builds_dir / "stable" / "1.0.0";
    EXPECT_EQ(testing::read_file(build_dir / "vorn"), "client program");
    EXPECT_EQ(testing::read_file(build_dir / "lib" / "core.bin"), "core v1");
    // The launch starts the program directly; the other files stay plain.
    EXPECT_EQ(fs::status(build_dir / "vorn").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(build_dir / "lib" / "core.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path resources = st->paths.versions_dir / "26.3" / "resources";
    EXPECT_EQ(testing::read_file(resources / "pack.mcmeta"), "meta");
    EXPECT_FALSE(fs::exists(resources / "net"));
    EXPECT_FALSE(fs::exists(st->paths.versions_dir / "26.3" / "outside.txt"));
    const fs::path runtime = st->paths.data_dir / "shared" / "runtimes" / "java-runtime-delta";
    EXPECT_EQ(testing::read_file(runtime / "lib" / "java-link"), java_bytes);
    EXPECT_EQ(testing::read_file(runtime / ".vorn-runtime"), sha1(runtime_manifest));

    const auto index = index_on_disk();
    ASSERT_EQ(index.channels.size(), 1u);
    const InstalledBuild& record = index.channels.at("stable");
    EXPECT_EQ(record.version, "1.0.0");
    EXPECT_EQ(record.minecraft_version, "26.3");
    EXPECT_EQ(record.asset_index, "19");
    EXPECT_EQ(fs::path(record.dir), build_dir);
    EXPECT_EQ(record.executable, "vorn");
    EXPECT_EQ(fs::path(record.resources_dir), resources);
    EXPECT_EQ(record.files.size(), 2u);
    EXPECT_FALSE(record.mock);
    EXPECT_EQ(record.java, (runtime / "bin" / "java").string());
    EXPECT_EQ(record.server_jar, (st->paths.data_dir / "shared" / "servers" / "26.3" / "server.jar").string());
    EXPECT_EQ(record.version, installed->version);
}

TEST_F(InstallPipelineTest, FailuresBeforeTheDownloadEndWithManifestThenFailed) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"the service refuses", [&] { server->route("GET", "/v1/releases/stable/manifest", TestResponse::json("{}", 500)); },
         ErrorKind::Api},
        {"the signature is wrong", [&] { st->env.release_pubkey = base64_standard(std::string(32, 'k')); },
         ErrorKind::Integrity},
        {"no account is selected",
         [&] { ASSERT_TRUE(st->settings->update([](LauncherSettings& s) { s.selected_account.reset(); })); },
         ErrorKind::NoMinecraftAccount},
        {"the game is not owned", [&] { server->route("GET", "/minecraft/profile", TestResponse::json("{}", 404)); },
         ErrorKind::Microsoft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        shell.events();
        testing::RecordingShell fresh;
        st->shell = &fresh;
        c.prepare();
        server->clear_requests();

        auto installed = install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind, c.kind) << app_error_debug(installed.error());
        std::vector<std::string> seen;
        for (const auto& [name, payload] : fresh.events()) seen.push_back(payload["phase"].get<std::string>());
        EXPECT_EQ(seen, (std::vector<std::string>{"manifest", "failed"}));
        EXPECT_EQ(requests_under("/files/") + requests_under("/mc/"), 0u);
        EXPECT_FALSE(fs::exists(st->paths.data_dir / "installed.json"));
    }
}

TEST_F(InstallPipelineTest, AManifestOfAnotherChannelOrOlderThanOneSeenIsRefusedAndChangesNothing) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::string stable_two = R"({"channels":{"stable":{"channel":"stable","version":"2.0.0",)"
                                   R"("minecraft_version":"26.3","asset_index":"19","dir":"/d/2.0.0",)"
                                   R"("executable":"vorn","resources_dir":"/d/res","installed_at":1}}})";
    struct Case {
        const char* label;
        std::optional<std::string> index;  // installed.json before the install
        std::vector<std::string> releases;
        std::string channel;
    };
    const Case cases[] = {
        {"the beta channel's manifest served for stable", std::nullopt, {release("1.0.0", files)}, "beta"},
        {"an older stable manifest after a newer one was seen",
         R"({"channels":{},"newest_versions":{"stable":"2.0.0"}})", {release("1.0.0", files)}, "stable"},
        {"a manifest older than a build installed before the newest was kept", stable_two,
         {release("1.0.0", files), release("1.9.9", files, "26.2")}, "stable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(st->paths.data_dir);
        if (c.index) testing::write_file(st->paths.data_dir / "installed.json", *c.index);
        serve_manifest(c.releases, c.channel);
        server->clear_requests();

        auto refused = install();
        EXPECT_FALSE(refused);
        if (refused) continue;
        EXPECT_EQ(refused.error().kind, ErrorKind::Integrity) << app_error_debug(refused.error());
        EXPECT_EQ(requests_under("/files/") + requests_under("/mc/") + requests_under("/minecraft/"), 0u);
        EXPECT_FALSE(fs::exists(st->paths.builds_dir));
        if (c.index) {
            EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), *c.index);
        } else {
            EXPECT_FALSE(fs::exists(st->paths.data_dir / "installed.json"));
        }
    }
}

TEST_F(InstallPipelineTest, APinStillChoosesAnOlderBuildOfTheCurrentManifest) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    serve_manifest({release("2.0.0", files), release("1.0.0", files, "26.2")});
    ASSERT_TRUE(install());
    auto pinned = install(false, "26.2");
    ASSERT_TRUE(pinned) << app_error_message(pinned.error());
    EXPECT_EQ(pinned->version, "1.0.0");
    auto index = index_on_disk();
    EXPECT_EQ(index.channels.at("stable").version, "2.0.0");
    EXPECT_EQ(index.channels.at("stable@26.2").version, "1.0.0");
    EXPECT_EQ(index.newest_versions, (std::map<std::string, std::string>{{"stable", "2.0.0"}}));

    // The same older build, now from a manifest whose newest is older than the one seen.
    serve_manifest({release("1.0.0", files, "26.2")});
    auto replayed = install(false, "26.2");
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().kind, ErrorKind::Integrity);
    // A newer manifest moves the kept version on.
    serve_manifest({release("2.1.0", files), release("1.0.0", files, "26.2")});
    ASSERT_TRUE(install(false, "26.2"));
    EXPECT_EQ(index_on_disk().newest_versions.at("stable"), "2.1.0");
}

// ---- the rollback floor: the signed time first, the build version only without one --------------

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// A maker withdraws a bad release by publishing a newer manifest whose newest build is older: the
// install follows it, and the floors follow it down.
TEST_F(InstallPipelineTest, AWithdrawnReleaseIsTakenFromANewerManifest) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::string first = time_from_now(-2 * kDay);
    serve_manifest({release("2.1.0", files)}, "stable", first);
    auto newest = install();
    ASSERT_TRUE(newest) << app_error_message(newest.error());
    EXPECT_EQ(newest->version, "2.1.0");
    EXPECT_EQ(index_on_disk().newest_generated_at, (std::map<std::string, std::string>{{"stable", first}}));

    // 2.1.0 is withdrawn. The new manifest is written in another zone: the instant counts, not the text.
    const std::string withdrawn_at = format_utc_iso8601(unix_now() - kDay).substr(0, 19) + "+01:00";
    serve_manifest({release("2.0.1", files)}, "stable", withdrawn_at);
    for (bool verify : {false, true}) {
        auto back = install(verify);
        ASSERT_TRUE(back) << app_error_message(back.error());
        EXPECT_EQ(back->version, "2.0.1");
    }
    const auto index = index_on_disk();
    EXPECT_EQ(index.channels.at("stable").version, "2.0.1");
    EXPECT_EQ(index.newest_generated_at, (std::map<std::string, std::string>{{"stable", withdrawn_at}}));
    EXPECT_EQ(index.newest_versions, (std::map<std::string, std::string>{{"stable", "2.0.1"}}));
    EXPECT_EQ(testing::read_file(st->paths.builds_dir / "stable" / "2.0.1" / "vorn"), "client program");
}

// A manifest made before the newest one taken for the channel is an old copy served again: refused
// with the integrity error in words a user can follow, before any file work, and nothing changes.
// The same manifest again is taken.
TEST_F(InstallPipelineTest, AManifestOlderThanTheNewestTakenIsRefusedAndChangesNothing) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::uint64_t day_ago = unix_now() - kDay;
    const std::string taken = format_utc_iso8601(day_ago);
    serve_manifest({release("2.0.0", files)}, "stable", taken);
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");

    // Older by one second, though it offers a newer build.
    const std::string older = format_utc_iso8601(day_ago - 1);
    serve_manifest({release("2.1.0", files)}, "stable", older);
    server->clear_requests();
    for (bool verify : {false, true}) {
        auto refused = install(verify);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Integrity);
        EXPECT_EQ(app_error_message(refused.error()),
                  fmt::format("Integrity check failed: the stable release manifest is older than one this launcher "
                              "already used (this one was made {}, the one used before {}). The service may be "
                              "sending an outdated copy; try again later",
                              older, taken));
    }
    EXPECT_EQ(requests_under("/files/") + requests_under("/mc/") + requests_under("/minecraft/"), 0u);
    EXPECT_FALSE(fs::exists(st->paths.builds_dir / "stable" / "2.1.0"));
    EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);

    serve_manifest({release("2.0.0", files)}, "stable", taken);
    ASSERT_TRUE(install());
}

// A `generated_at` more than a day ahead of this machine's clock is taken but not kept, so it holds
// back no later manifest; one less than a day ahead is kept.
TEST_F(InstallPipelineTest, AGeneratedAtFarAheadOfTheClockIsTakenButNotKept) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    serve_manifest({release("2.1.0", files)}, "stable", time_from_now(3 * kDay));
    auto ahead = install();
    ASSERT_TRUE(ahead) << app_error_message(ahead.error());
    EXPECT_EQ(ahead->version, "2.1.0");
    EXPECT_TRUE(index_on_disk().newest_generated_at.empty());

    // Made before the far one, with an older build: taken, and kept.
    const std::string now_ish = time_from_now(-kHour);
    serve_manifest({release("2.0.1", files)}, "stable", now_ish);
    auto later = install();
    ASSERT_TRUE(later) << app_error_message(later.error());
    EXPECT_EQ(later->version, "2.0.1");
    EXPECT_EQ(index_on_disk().newest_generated_at.at("stable"), now_ish);

    // The kept one is the floor now.
    serve_manifest({release("2.0.1", files)}, "stable", time_from_now(-2 * kHour));
    auto older = install();
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind, ErrorKind::Integrity);

    const std::string soon = time_from_now(kHour);
    serve_manifest({release("2.0.1", files)}, "stable", soon);
    ASSERT_TRUE(install());
    EXPECT_EQ(index_on_disk().newest_generated_at.at("stable"), soon);
}

// Once the channel keeps a signed time, a manifest without a usable one of its own cannot show it is
// not an older copy: refused before any file work, whatever it offers, and nothing changes.
TEST_F(InstallPipelineTest, OnceATimeIsKeptAManifestWithoutAUsableOneIsRefusedAndChangesNothing) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    serve_manifest({release("2.1.0", files)}, "stable", time_from_now(-2 * kDay));
    ASSERT_TRUE(install());
    // 2.1.0 is withdrawn.
    const std::string withdrawn_at = time_from_now(-kDay);
    serve_manifest({release("2.0.1", files)}, "stable", withdrawn_at);
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");

    struct Case {
        const char* label;
        std::string generated_at;  // as JSON; none when empty
        std::string offered;
    };
    const Case cases[] = {
        {"none, offering the withdrawn build", "", "2.1.0"},
        {"none, offering a build that is no number", "", "v1.0.0"},
        {"null", "null", "2.1.0"},
        {"a time without its zone", R"("2026-12-09T18:47:44")", "2.1.0"},
        {"a date alone", R"("2026-12-09")", "2.1.0"},
        {"a blank before the zone", R"("2020-01-01T00:00:00 Z")", "2.1.0"},
        {"the basic form", R"("20200101T000000Z")", "2.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        serve_manifest_dated({release(c.offered, files)}, c.generated_at);
        server->clear_requests();
        for (bool verify : {false, true}) {
            auto refused = install(verify);
            ASSERT_FALSE(refused) << refused->version;
            EXPECT_EQ(refused.error().kind, ErrorKind::Integrity);
            EXPECT_EQ(app_error_message(refused.error()),
                      fmt::format("Integrity check failed: the stable release manifest carries no usable date, and "
                                  "one this launcher already used did (made {}). The service may be sending an "
                                  "outdated copy; try again later",
                                  withdrawn_at));
        }
        EXPECT_EQ(requests_under("/files/") + requests_under("/mc/") + requests_under("/minecraft/"), 0u);
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    }

    serve_manifest({release("2.2.0", files)}, "stable", time_from_now(-kHour));
    auto newer = install();
    ASSERT_TRUE(newer) << app_error_message(newer.error());
    EXPECT_EQ(newer->version, "2.2.0");
}

// A manifest dated more than a day ahead of this machine's clock (a maker's typo, a copy made to
// outlast the floor, or the sign of a slow clock) brings newer builds but withdraws none and moves
// no floor while the channel keeps no time; the log says so once in the run. Once a time is kept,
// such a manifest is refused whatever it offers, and the user is told to look at the clock.
TEST_F(InstallPipelineTest, AManifestFarAheadOfTheClockBringsBuildsButWithdrawsNone) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::string far = time_from_now(3 * kDay);
    const std::string farther = time_from_now(4 * kDay);
    const std::string kept = time_from_now(-kHour);
    ::testing::internal::CaptureStderr();
    serve_manifest({release("2.1.0", files)}, "stable", far);
    auto ahead = install();
    serve_manifest({release("2.1.5", files)}, "stable", farther);
    auto further_ahead = install();
    const auto index_before_kept = index_on_disk();
    serve_manifest({release("2.2.0", files)}, "stable", kept);
    auto current = install();
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");

    // The far one served again would take the channel back from 2.2.0; a newer build dated as far
    // ahead cannot be told from a copy made before the kept one either.
    std::vector<std::pair<std::string, Result<InstalledBuild>>> refused;
    for (const auto& [version, made] : {std::pair{"2.1.0", far}, std::pair{"2.3.0", farther}}) {
        serve_manifest({release(version, files)}, "stable", made);
        server->clear_requests();
        refused.emplace_back(made, install());
        EXPECT_EQ(requests_under("/files/") + requests_under("/minecraft/"), 0u);
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    }
    const auto log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(ahead) << app_error_message(ahead.error());
    ASSERT_TRUE(further_ahead) << app_error_message(further_ahead.error());
    EXPECT_EQ(further_ahead->version, "2.1.5");
    EXPECT_TRUE(index_before_kept.newest_generated_at.empty());
    EXPECT_TRUE(index_before_kept.newest_manifest_sha256.empty());
    EXPECT_TRUE(index_before_kept.newest_versions.empty());
    ASSERT_TRUE(current) << app_error_message(current.error());
    for (const auto& [made, result] : refused) {
        SCOPED_TRACE(made);
        ASSERT_FALSE(result) << result->version;
        EXPECT_EQ(result.error().kind, ErrorKind::Integrity);
        EXPECT_EQ(app_error_message(result.error()),
                  fmt::format("Integrity check failed: the stable release manifest was made {}, more than a day ahead "
                              "of this computer's clock, and one this launcher already used was made {}. Check the "
                              "computer's date and time, then try again",
                              made, kept));
    }
    const auto index = index_on_disk();
    EXPECT_EQ(index.newest_generated_at, (std::map<std::string, std::string>{{"stable", kept}}));
    EXPECT_EQ(index.newest_versions, (std::map<std::string, std::string>{{"stable", "2.2.0"}}));

    const std::string line = "[installer] the stable release manifest was made " + far +
                             ", more than a day ahead of this computer's clock: manifests are still taken, but the "
                             "rollback floor stays where it is and no build can be withdrawn until the clock is right\n";
    const auto logged = log.find(line);
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_EQ(log.find("ahead of this computer's clock: manifests", logged + line.size()), std::string::npos) << log;
}

// The newest version alone cannot tell a withdrawn build coming back: a manifest far ahead of the
// clock that offers the same newest build on another Minecraft version as the current one would
// bring back the build withdrawn there. Once a time is kept it is refused, pinned or not, and a
// launch plays the build in place.
TEST_F(InstallPipelineTest, OnceATimeIsKeptAManifestFarAheadOfTheClockIsRefused) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::string far = time_from_now(3 * kDay);
    const auto serve_far = [&] {
        serve_manifest({release("3.0.0", files, "26.2"), release("2.5.0", files)}, "stable", far);
    };
    serve_far();
    auto ahead = install();
    ASSERT_TRUE(ahead) << app_error_message(ahead.error());
    EXPECT_EQ(ahead->version, "2.5.0");
    // 2.5.0 is withdrawn.
    const std::string kept = time_from_now(-kHour);
    serve_manifest({release("3.0.0", files, "26.2"), release("2.4.0", files)}, "stable", kept);
    auto withdrawn = install();
    ASSERT_TRUE(withdrawn) << app_error_message(withdrawn.error());
    EXPECT_EQ(withdrawn->version, "2.4.0");
    EXPECT_EQ(index_on_disk().newest_versions.at("stable"), "3.0.0");
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");

    serve_far();
    const std::string refusal = fmt::format(
        "Integrity check failed: the stable release manifest was made {}, more than a day ahead of this computer's "
        "clock, and one this launcher already used was made {}. Check the computer's date and time, then try again",
        far, kept);
    for (std::optional<std::string> pin : {std::optional<std::string>(), std::optional<std::string>(kMinecraft)}) {
        SCOPED_TRACE(pin.value_or("no pin"));
        server->clear_requests();
        auto replayed = install(false, pin);
        ASSERT_FALSE(replayed) << replayed->version;
        EXPECT_EQ(replayed.error().kind, ErrorKind::Integrity);
        EXPECT_EQ(app_error_message(replayed.error()), refusal);
        EXPECT_EQ(requests_under("/files/") + requests_under("/minecraft/"), 0u);
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    }

    ::testing::internal::CaptureStderr();
    auto played = run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch));
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(played) << app_error_message(played.error());
    EXPECT_EQ(played->version, "2.4.0");
    EXPECT_TRUE(log.starts_with("[installer] launching the installed stable build 2.4.0: " + refusal + "\n")) << log;
    EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
}

// Two manifests signed in the same second (or stamped by the minute) cannot be ordered by their
// time: at the kept time only the manifest kept, known by the hash of its signed payload, is taken
// again. A time kept by an earlier version has no hash beside it; the manifest of that time is then
// taken and its hash kept.
TEST_F(InstallPipelineTest, AtTheKeptTimeOnlyTheKeptManifestIsTaken) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::uint64_t at = unix_now() - kHour;
    const std::string made = format_utc_iso8601(at);
    serve_manifest({release("2.1.0", files)}, "stable", made);
    auto first = install();
    ASSERT_TRUE(first) << app_error_message(first.error());
    auto index = index_on_disk();
    ASSERT_EQ(index.newest_manifest_sha256.size(), 1u);
    EXPECT_EQ(index.newest_manifest_sha256.at("stable").size(), 64u);
    auto launch = [&] { return run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch)); };
    const std::string refusal = fmt::format(
        "Integrity check failed: the stable release manifest was made at the same time as one this launcher already "
        "used ({}) but differs from it. The service may be sending an outdated copy; try again later",
        made);

    // The same manifest again is taken; another of the same time is not.
    ASSERT_TRUE(install());
    serve_manifest({release("2.0.1", files)}, "stable", made);
    std::string before = testing::read_file(st->paths.data_dir / "installed.json");
    auto other = install();
    ASSERT_FALSE(other) << other->version;
    EXPECT_EQ(other.error().kind, ErrorKind::Integrity);
    EXPECT_EQ(app_error_message(other.error()), refusal);
    EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);

    // A file of an earlier version keeps the time alone: the withdrawal of the same time is taken,
    // and its hash kept.
    index.newest_manifest_sha256.clear();
    ASSERT_TRUE(write_installed_index(st->paths.data_dir / "installed.json", index));
    auto withdrawn = install();
    ASSERT_TRUE(withdrawn) << app_error_message(withdrawn.error());
    EXPECT_EQ(withdrawn->version, "2.0.1");
    EXPECT_EQ(index_on_disk().newest_manifest_sha256.size(), 1u);
    before = testing::read_file(st->paths.data_dir / "installed.json");

    // The first served again, however its time is written, would bring 2.1.0 back.
    const std::string replays[] = {made, made.substr(0, 19) + "+00:00", made.substr(0, 19) + ".0000000001Z"};
    for (const auto& replay : replays) {
        SCOPED_TRACE(replay);
        serve_manifest({release("2.1.0", files)}, "stable", replay);
        server->clear_requests();
        auto refused = install();
        ASSERT_FALSE(refused) << refused->version;
        EXPECT_EQ(app_error_message(refused.error()), refusal);
        ::testing::internal::CaptureStderr();
        auto played = launch();
        const auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(played) << app_error_message(played.error());
        EXPECT_EQ(played->version, "2.0.1");
        EXPECT_TRUE(log.starts_with("[installer] launching the installed stable build 2.0.1: " + refusal + "\n"))
            << log;
        EXPECT_EQ(requests_under("/files/") + requests_under("/minecraft/"), 0u);
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    }

    serve_manifest({release("2.0.1", files)}, "stable", made);
    auto again = install();
    ASSERT_TRUE(again) << app_error_message(again.error());
    EXPECT_EQ(again->version, "2.0.1");
}

// Without a readable `generated_at` the build version is the floor, and only between versions that
// read as numbers: "3.0.0" after "v2.2.0" is no lock-out.
TEST_F(InstallPipelineTest, WithoutATimeOnlyNumericVersionsSetTheFloor) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    serve_manifest({release("v2.2.0", files)});
    auto named = install();
    ASSERT_TRUE(named) << app_error_message(named.error());
    EXPECT_EQ(named->version, "v2.2.0");

    serve_manifest({release("3.0.0", files)});
    auto numbered = install();
    ASSERT_TRUE(numbered) << app_error_message(numbered.error());
    EXPECT_EQ(numbered->version, "3.0.0");
    EXPECT_EQ(index_on_disk().newest_versions.at("stable"), "3.0.0");

    // Between numbers the floor holds, and a `generated_at` that is no time counts as none.
    for (std::optional<std::string> made : {std::optional<std::string>(), std::optional<std::string>("yesterday"),
                                            std::optional<std::string>("2026-02-30T00:00:00Z")}) {
        SCOPED_TRACE(made.value_or("no generated_at"));
        serve_manifest({release("2.9.0", files)}, "stable", made);
        auto older = install();
        ASSERT_FALSE(older);
        EXPECT_EQ(older.error().kind, ErrorKind::Integrity);
        EXPECT_EQ(app_error_message(older.error()),
                  "Integrity check failed: the stable release manifest is out of date: its newest build 2.9.0 is "
                  "older than 3.0.0, which the channel already offered. The service may be sending an outdated copy; "
                  "try again later");
    }

    // A name that is no number never refuses, whichever side it is on.
    serve_manifest({release("v1.0.0", files)});
    ASSERT_TRUE(install());
}

// A launch is never stopped by a manifest that cannot be taken: it plays the build in place and
// says why in the log; an install and a verify still answer the error.
TEST_F(InstallPipelineTest, ALaunchPlaysTheInstalledBuildWhenTheManifestIsRefused) {
    const std::vector<BuildFile> files = {{"vorn", "client program"}};
    const std::string kept = time_from_now(-kDay);
    const std::string far = time_from_now(3 * kDay);
    serve_manifest({release("2.0.0", files)}, "stable", kept);
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");
    auto launch = [&] { return run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch)); };

    struct Case {
        const char* label;
        std::function<void()> serve;
        std::string why;  // what the log says
    };
    const Case cases[] = {
        {"older than the floor",
         [&] { serve_manifest({release("2.1.0", files)}, "stable", time_from_now(-2 * kDay)); },
         "Integrity check failed: the stable release manifest is older than one this launcher already used"},
        {"without a date, after a dated one", [&] { serve_manifest({release("2.1.0", files)}); },
         "Integrity check failed: the stable release manifest carries no usable date"},
        {"a null date, after a dated one", [&] { serve_manifest_dated({release("2.1.0", files)}, "null"); },
         "Integrity check failed: the stable release manifest carries no usable date"},
        {"far ahead of the clock, going back",
         [&] { serve_manifest({release("1.0.0", files)}, "stable", far); },
         "Integrity check failed: the stable release manifest was made " + far +
             ", more than a day ahead of this computer's clock"},
        {"far ahead of the clock, a newer build",
         [&] { serve_manifest({release("2.1.0", files)}, "stable", far); },
         "Integrity check failed: the stable release manifest was made " + far +
             ", more than a day ahead of this computer's clock"},
        {"another manifest of the kept time",
         [&] { serve_manifest({release("2.1.0", files)}, "stable", kept); },
         "Integrity check failed: the stable release manifest was made at the same time as one this launcher "
         "already used"},
        {"a signature that does not match",
         [&] {
             server->route("GET", "/v1/releases/stable/manifest",
                           TestResponse::json(testing::ReleaseSigner().envelope(R"({"channel":"stable"})")));
         },
         "Integrity check failed: the release manifest signature does not match"},
        {"a service error", [&] { server->route("GET", "/v1/releases/stable/manifest", TestResponse::json("{}", 500)); },
         ""},
        {"a newer manifest without a build for this platform",
         [&] { serve_manifest({}, "stable", time_from_now(-kHour)); }, "No client build for linux-x86_64 on stable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.serve();
        server->clear_requests();
        ::testing::internal::CaptureStderr();
        auto played = launch();
        const auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(played) << app_error_message(played.error());
        EXPECT_EQ(played->version, "2.0.0");
        EXPECT_TRUE(log.starts_with("[installer] launching the installed stable build 2.0.0: " + c.why)) << log;
        EXPECT_EQ(requests_under("/files/") + requests_under("/minecraft/"), 0u);
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);

        auto refused = install();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(app_error_message(refused.error()).starts_with(c.why)) << app_error_message(refused.error());
    }

    // Without the program in place there is nothing to play: the launch answers the error too.
    serve_manifest({release("2.1.0", files)}, "stable", time_from_now(-2 * kDay));
    fs::remove(st->paths.builds_dir / "stable" / "2.0.0" / "vorn");
    auto nothing = launch();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, ErrorKind::Integrity);
}

TEST_F(InstallPipelineTest, VerifyRepairsEveryGameFileCorruptedAtItsSize) {
    st->paths.profiles_dir = dir / "data" / "profiles";
    st->profiles.paths = st->paths;
    testing::write_file(st->paths.profiles_dir / "p1.json", R"({"id": "p1"})");
    const auto dispatcher = build_dispatcher();
    auto game_install = [&](bool verify) {
        auto reply = testing::call_command(*dispatcher, st, "game_install", {{"profile_id", "p1"}, {"verify", verify}});
        EXPECT_TRUE(reply.ok) << reply.text;
    };
    game_install(false);

    const std::string asset = "asset bytes";
    const fs::path version_dir = st->paths.versions_dir / "26.3";
    struct File {
        const char* label;
        fs::path path;
        std::string bytes;
        bool hashed_without_verify;
    };
    const File files[] = {
        {"an asset object", st->paths.assets_dir / "objects" / sha1(asset).substr(0, 2) / sha1(asset), asset, false},
        {"the client jar", version_dir / "client.jar", client_jar, true},
        {"a Java runtime file", st->paths.data_dir / "shared" / "runtimes" / "java-runtime-delta" / "bin" / "java",
         java_bytes, false},
        {"an unpacked resource", version_dir / "resources" / "pack.mcmeta", "meta", false},
        {"a client build file", st->paths.builds_dir / "stable" / "1.0.0" / "lib" / "core.bin", "core v1", false},
    };
    auto corrupt_all = [&] {
        for (const auto& f : files) testing::write_file(f.path, std::string(f.bytes.size(), '#'));
    };

    corrupt_all();
    game_install(false);
    for (const auto& f : files) {
        EXPECT_EQ(testing::read_file(f.path) == f.bytes, f.hashed_without_verify) << f.label << " without verify";
    }

    corrupt_all();
    server->clear_requests();
    game_install(true);
    for (const auto& f : files) EXPECT_EQ(testing::read_file(f.path), f.bytes) << f.label << " with verify";
    EXPECT_EQ(requests_under("/objects/"), 1u);
    EXPECT_EQ(requests_under("/jar/client.jar"), 1u);
    EXPECT_EQ(requests_under("/rt/java"), 1u);
}

// What a game writes in its build's folder is its own: a crashed Java's log goes to the profile's
// crash reports at the game's end, what else it keeps there is recorded as the game's, and the next
// launch of the installed build runs. Verify files then leaves each tree exactly as the install put
// it: everything else is moved into the profile's game folder, never deleted, and said.
TEST_F(InstallPipelineTest, VerifyFilesSetsAsideWhatTheInstallDidNotPutThereAndSaysSo) {
    use_profile_p1();
    const auto dispatcher = build_dispatcher();
    auto game_install = [&](bool verify) {
        auto reply = testing::call_command(*dispatcher, st, "game_install", {{"profile_id", "p1"}, {"verify", verify}});
        EXPECT_TRUE(reply.ok) << reply.text;
        return nlohmann::json::parse(reply.text, nullptr, false);
    };
    EXPECT_EQ(game_install(false)["set_aside"], nullptr);
    const auto installed = load_installed_index(st->paths.data_dir).channels.at("stable");
    const fs::path build_dir = installed.dir;
    const fs::path executable = build_dir / "vorn";
    const fs::path runtime = st->paths.data_dir / "shared/runtimes/java-runtime-delta";
    const fs::path game_dir = st->paths.data_dir / "instances/p1";
    std::vector<fs::path> roots;
    for (const auto& tree : launched_trees(st->paths.data_dir, executable, installed)) roots.push_back(tree.root);
    ASSERT_EQ(roots.size(), 3u);
    const auto launch_check = [&] { return check_install_record(st->paths.data_dir, executable, installed); };
    ASSERT_TRUE(launch_check());

    // The game ran and crashed: its Java's log (named by a number above any the system gives, so that
    // no process has it), a file and a folder it keeps, one in the runtime.
    testing::write_file(build_dir / "hs_err_pid4194305.log", "fatal");
    testing::write_file(build_dir / "java_pid4194305.hprof", std::string("JAVA PROFILE 1.0.2\0heap", 23));
    fs::permissions(build_dir / "java_pid4194305.hprof", fs::perms(0644));
    testing::write_file(build_dir / "client.log", "the game's log");
    testing::write_file(build_dir / "saves/world/level.dat", "a world");
    testing::write_file(runtime / "lib/classes.jsa", "an archive");
    {
        TreesInPlay playing(roots);
        EXPECT_TRUE(launch_check()) << "a second game of the build was refused: " << app_error_message(launch_check().error());
    }
    EXPECT_FALSE(launch_check()) << "with no game running, what was added went unseen";
    const GameLeavings left =
        settle_game_end(st->paths.data_dir, roots, game_dir, {}, JavaFilesOwned{.processes = {{4194305, 0}}, .judged = {}});
    ASSERT_EQ(left.crash_log, game_dir / "crash-reports/hs_err_pid4194305.log");
    EXPECT_EQ(testing::read_file(*left.crash_log), "fatal");
    // A dump is kept as it is, but the user's alone to read like the log: it holds the token too.
    EXPECT_EQ(testing::read_file(game_dir / "crash-reports/java_pid4194305.hprof"), std::string("JAVA PROFILE 1.0.2\0heap", 23));
    for (const char* name : {"hs_err_pid4194305.log", "java_pid4194305.hprof"}) {
        EXPECT_EQ(fs::status(game_dir / "crash-reports" / name).permissions(), fs::perms(0600)) << name;
    }
    EXPECT_FALSE(fs::exists(build_dir / "hs_err_pid4194305.log"));
    EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
    EXPECT_EQ(game_install(false)["set_aside"], nullptr);
    EXPECT_TRUE(launch_check()) << "an install dropped the game's own entries: " << app_error_message(launch_check().error());

    const nlohmann::json verified = game_install(true);
    ASSERT_TRUE(verified["set_aside"].is_object()) << verified.dump();
    EXPECT_EQ(verified["set_aside"]["count"], 3);
    const fs::path aside = verified["set_aside"]["folder"].get<std::string>();
    EXPECT_EQ(aside.parent_path(), game_dir / "set-aside");
    const fs::path build_key = fs::relative(build_dir, st->paths.data_dir);
    EXPECT_EQ(testing::read_file(aside / build_key / "client.log"), "the game's log");
    EXPECT_EQ(testing::read_file(aside / build_key / "saves/world/level.dat"), "a world");
    EXPECT_EQ(testing::read_file(aside / "shared/runtimes/java-runtime-delta/lib/classes.jsa"), "an archive");
    EXPECT_FALSE(fs::exists(build_dir / "client.log"));
    EXPECT_FALSE(fs::exists(build_dir / "saves"));
    EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
    EXPECT_EQ(game_install(true)["set_aside"], nullptr) << "nothing was left to set aside";
}

// The page hears of a game's end (its state, the crash dialog) without waiting for what the game
// wrote to be recorded; its trees stay in play until that is done, so that a launch from them
// meanwhile leaves the game's writes to this end, and the record then holds them.
TEST_F(InstallPipelineTest, AGamesEndIsToldBeforeWhatItWroteIsRecorded) {
    use_profile_p1();
    const auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path build_dir = installed->dir;
    const fs::path executable = build_dir / "vorn";
    const fs::path record = st->paths.data_dir / kInstallRecordFile;
    const auto launch_check = [&] { return check_install_record(st->paths.data_dir, executable, *installed); };
    ASSERT_TRUE(launch_check());
    const std::string recorded_before = testing::read_file(record);

    std::optional<bool> in_play_when_told;
    std::string record_when_told;
    shell.on_emit = [&](std::string_view event, const OrderedJson& payload) {
        if (event != "game://state" || payload["state"] == "running") return;
        in_play_when_told = tree_in_play(build_dir);
        record_when_told = testing::read_file(record);
    };
    play_a_game_that_keeps_a_file(*installed);

    EXPECT_EQ(in_play_when_told, true) << "the build left play before the game's writes were recorded";
    EXPECT_EQ(record_when_told, recorded_before) << "the page waited for the record to be written";
    EXPECT_NE(testing::read_file(record), recorded_before) << "what the game kept was not recorded";
    EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
}

// The user's next step once the page shows a game's end may come before what the game wrote is
// recorded: Verify files then waits for the record rather than refuse the build as one a game runs
// from.
TEST_F(InstallPipelineTest, VerifyFilesSentAsAGameEndsWaitsForItsRecord) {
    use_profile_p1();
    const auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());

    std::promise<Result<InstalledBuild>> verify_done;
    auto verified = verify_done.get_future();
    at_the_games_end(
        [&] { runtime.spawn(testing::deliver_to(install_for_profile(*st, "p1", "stable", std::nullopt, true),
                                                std::move(verify_done))); },
        kEndRecordHeldBack);
    play_a_game_that_keeps_a_file(*installed);

    ASSERT_EQ(verified.wait_for(testing::kTaskDeadline), std::future_status::ready);
    const auto result = verified.get();
    EXPECT_TRUE(result) << app_error_message(result.error());
}

// The same for a data-folder move: it waits for the record, so that the build matches it and moves.
TEST_F(InstallPipelineTest, ADataFolderMoveSentAsAGameEndsWaitsForItsRecordAndTakesTheBuild) {
    use_profile_p1();
    const auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    st->paths.app_dir = dir / "app";
    fs::create_directories(st->paths.app_dir);
    const testing::TempDir drive = testing::TempDir::outside_system_temp();
    const fs::path moved = drive / "VornClient-data";

    std::optional<Result<void>> started;
    at_the_games_end([&] { started = start_data_dir_move(*st, moved.string()); }, kEndRecordHeldBack);
    play_a_game_that_keeps_a_file(*installed);
    ASSERT_TRUE(started && *started) << (started ? app_error_message(started->error()) : "no move sent");

    const auto is_last = [](const auto& e) {
        return e.first == "datadir://progress" && (e.second["phase"] == "done" || e.second["phase"] == "failed");
    };
    ASSERT_TRUE(shell.wait_until([&](const auto& events, int) { return std::ranges::any_of(events, is_last); },
                                 std::chrono::seconds(30)));
    const auto events = shell.events();
    const OrderedJson last = std::ranges::find_if(events, is_last)->second;
    EXPECT_EQ(last["phase"], "done") << last.dump();
    EXPECT_EQ(last["left_changed"], OrderedJson::array()) << last.dump();
    const fs::path carried = moved / fs::relative(installed->dir, st->paths.data_dir);
    EXPECT_EQ(testing::read_file(carried / "kept.txt"), "kept\n") << "the build stayed behind";
    st->data_move_running = false;
}

// A launch takes the record as it was last read while its file is unchanged, and reads it anew
// after any change to it, even one in place that keeps its size and its modification time.
TEST_F(InstallPipelineTest, AChangedRecordIsReadAnewByTheNextLaunch) {
    const auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path executable = fs::path(installed->dir) / "vorn";
    const fs::path record = st->paths.data_dir / kInstallRecordFile;
    const auto launch_check = [&] { return check_install_record(st->paths.data_dir, executable, *installed); };
    // Past the clock's tick: a record that new is read anew anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(launch_check()) << app_error_message(launch_check().error());
    ASSERT_TRUE(launch_check()) << app_error_message(launch_check().error());

    // The program's recorded size, one digit changed in place.
    std::string text = testing::read_file(record);
    struct stat before {};
    ASSERT_EQ(::stat(record.c_str(), &before), 0);
    const std::string size = std::to_string(fs::file_size(executable));
    const std::size_t entry = text.find("\"vorn\":[");
    ASSERT_NE(entry, std::string::npos) << text.substr(0, 200);
    const std::size_t at = text.find("," + size + ",", entry);
    ASSERT_NE(at, std::string::npos);
    char& digit = text[at + 1];
    digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    {
        const int fd = ::open(record.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(record.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    const auto changed = launch_check();
    ASSERT_FALSE(changed) << "the record was taken as it was before its change";
    EXPECT_EQ(app_error_message(changed.error()),
              "The launcher won't run " + executable.string() +
                  ": it changed since the install or the last Verify files - use Verify files on this profile to "
                  "repair the install");
}

// A launch refuses an install whose files or folders others may write and asks for Verify files:
// that advice works. Verify takes a file whose bytes match only as a fresh copy of the user's
// alone, and makes the install's folders the user's alone, so that the launch then passes. What
// matched is copied locally, not downloaded again.
TEST_F(InstallPipelineTest, VerifyMakesWhatItVouchesForTheUsersAlone) {
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path build_dir = installed->dir;
    const fs::path runtime = st->paths.data_dir / "shared/runtimes/java-runtime-delta";
    const fs::path servers = st->paths.data_dir / "shared/servers";
    ASSERT_TRUE(installed->java && installed->server_jar);
    const fs::path jar = *installed->server_jar;
    ASSERT_EQ(jar.parent_path().parent_path(), servers);
    const bool acls = !testing::acl_unavailable_in(build_dir).has_value();
    const auto open_up = [&] {
        fs::permissions(build_dir / "lib/core.bin", fs::perms(0666));
        fs::permissions(build_dir / "lib", fs::perms(0777));
        fs::permissions(runtime / "bin/java", fs::perms(0777));
        fs::permissions(runtime / "bin", fs::perms(0777));
        fs::permissions(jar, fs::perms(0666));
        fs::permissions(jar.parent_path(), fs::perms(0777));
        fs::permissions(st->paths.builds_dir, fs::perms(0777));
        if (acls) {
            ASSERT_EQ(testing::run_setfacl({"-m", "u:42002:rw", (build_dir / "vorn").string()}), 0);
            ASSERT_EQ(testing::run_setfacl({"-d", "-m", "u:42002:rwx", build_dir.string()}), 0);
        }
    };
    open_up();
    const fs::path executable = build_dir / "vorn";
    ASSERT_FALSE(check_launched_programs(st->paths.data_dir, executable, *installed)) << "a launch refuses it";

    server->clear_requests();
    auto verified = install(true);
    ASSERT_TRUE(verified) << app_error_message(verified.error());
    for (const fs::path& tree : {build_dir, runtime, jar.parent_path(), st->paths.builds_dir}) {
        EXPECT_EQ(find_untrusted_entry(tree), std::nullopt) << tree;
    }
    EXPECT_TRUE(check_launched_programs(st->paths.data_dir, executable, *verified));
    EXPECT_EQ(testing::read_file(build_dir / "lib/core.bin"), "core v1");
    EXPECT_EQ(testing::read_file(runtime / "bin/java"), java_bytes);
    EXPECT_EQ(fs::status(runtime / "bin/java").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(testing::read_file(jar), server_jar);
    EXPECT_EQ(requests_under("/files/"), 0u);
    EXPECT_EQ(requests_under("/rt/java"), 0u);
    EXPECT_EQ(requests_under("/jar/server.jar"), 0u);
}

// The kernel stamps change times from a coarse clock: a change made in the same tick as the
// record would carry the time recorded. Waits until a file made now in `folder` is stamped later
// than `file` was last changed.
void after_the_clock_passes(const fs::path& file) {
    struct stat recorded {};
    ASSERT_EQ(::lstat(file.c_str(), &recorded), 0) << file;
    const fs::path probe = file.parent_path() / ".clock-probe";
    for (;;) {
        testing::write_file(probe, "tick");
        struct stat now {};
        ASSERT_EQ(::lstat(probe.c_str(), &now), 0);
        fs::remove(probe);
        if (now.st_ctim.tv_sec != recorded.st_ctim.tv_sec || now.st_ctim.tv_nsec > recorded.st_ctim.tv_nsec) return;
    }
}

// A launch runs the install's files only as the install or the last Verify files left them: a
// change, a missing or an added entry in the build, the Java runtime or the server's folder
// refuses it, whoever may write there now. Verify files repairs and records anew; an install
// that does not verify vouches for nothing that changed. An added entry is moved aside.
TEST_F(InstallPipelineTest, ALaunchRunsTheInstallsFilesOnlyAsTheInstallOrVerifyLeftThem) {
    use_profile_p1();
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path build_dir = installed->dir;
    const fs::path executable = build_dir / "vorn";
    const fs::path runtime = st->paths.data_dir / "shared/runtimes/java-runtime-delta";
    const fs::path jar = *installed->server_jar;
    // As the launch compares, with the trees its judgment has just walked, and the same as a walk
    // of the comparison's own.
    const auto launch_check = [&]() -> Result<void> {
        const auto alone = check_install_record(st->paths.data_dir, executable, *installed);
        std::vector<WalkedTree> walked;
        if (auto judged = check_launched_programs(st->paths.data_dir, executable, *installed, &walked); !judged) {
            return judged;
        }
        EXPECT_EQ(walked.size(), 3u) << "the build, the runtime and the server";
        const auto after_the_walk = check_install_record(st->paths.data_dir, executable, *installed, walked);
        EXPECT_EQ(after_the_walk, alone);
        return after_the_walk;
    };
    ASSERT_TRUE(launch_check()) << app_error_message(launch_check().error());

    struct Case {
        const char* label;
        fs::path touched;
        std::function<void()> change;
        std::string refusal;  // after "The launcher won't run <program>: "
        bool verify_mends;
    };
    const std::string repair = "use Verify files on this profile to repair the install";
    const Case cases[] = {
        {"a build file rewritten at its size", build_dir / "lib/core.bin",
         [&] { testing::write_file(build_dir / "lib/core.bin", "core v9"); },
         (build_dir / "lib/core.bin").string() + " changed since the install or the last Verify files - " + repair, true},
        {"a build file opened to others and closed again", build_dir / "lib/core.bin",
         [&] {
             fs::permissions(build_dir / "lib/core.bin", fs::perms(0666));
             fs::permissions(build_dir / "lib/core.bin", fs::perms(0644));
         },
         (build_dir / "lib/core.bin").string() + " changed since the install or the last Verify files - " + repair, true},
        {"a runtime file gone", runtime / "lib/java-link", [&] { fs::remove(runtime / "lib/java-link"); },
         (runtime / "lib/java-link").string() + " is gone since the install or the last Verify files - " + repair, true},
        {"the server jar replaced by a copy of itself", jar,
         [&] {
             fs::copy_file(jar, jar.string() + ".copy");
             fs::rename(jar.string() + ".copy", jar);
         },
         "it was replaced since the install or the last Verify files - " + repair, true},
        {"a file added beside the build's library", build_dir / "lib/core.bin",
         [&] { testing::write_file(build_dir / "lib/more.bin", "more"); },
         (build_dir / "lib/more.bin").string() + " was not put there by the install - move it out of " +
             build_dir.string() + " (a new name inside that folder is not enough); Verify files is not needed",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        after_the_clock_passes(c.touched);
        c.change();
        const std::string program =
            c.touched.string().starts_with(runtime.string()) ? *installed->java
            : c.touched == jar                                ? jar.string()
                                                              : executable.string();
        const auto refused = launch_check();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::game("The launcher won't run " + program + ": " + c.refusal));

        // Nothing but Verify files (or moving the entry aside) vouches for it again.
        ASSERT_TRUE(install());
        EXPECT_FALSE(launch_check()) << "an install without verify took it as it is";
        ASSERT_TRUE(install(true));
        EXPECT_EQ(launch_check().has_value(), c.verify_mends) << "Verify files left the tree as it was";
    }
    EXPECT_FALSE(fs::exists(build_dir / "lib/more.bin")) << "Verify files left what it did not put there";
    EXPECT_EQ(testing::read_file(build_dir / "lib/core.bin"), "core v1");
    EXPECT_EQ(testing::read_file(jar), server_jar);
    EXPECT_EQ(testing::read_file(runtime / "lib/java-link"), java_bytes);

    // An install recorded before the record was kept is vouched for by its hashes, not as it is.
    fs::remove(st->paths.data_dir / kInstallRecordFile);
    EXPECT_FALSE(launch_check());
    ASSERT_TRUE(install());
    ASSERT_TRUE(launch_check()) << app_error_message(launch_check().error());
    after_the_clock_passes(build_dir / "lib/core.bin");
    testing::write_file(build_dir / "lib/core.bin", "core v9");
    EXPECT_FALSE(launch_check());

    // The record decides what runs: others must not be able to change it.
    fs::permissions(st->paths.data_dir / kInstallRecordFile, fs::perms(0666));
    const auto shared = launch_check();
    ASSERT_FALSE(shared);
    EXPECT_TRUE(app_error_message(shared.error())
                    .starts_with("The launcher won't use " + (st->paths.data_dir / kInstallRecordFile).string() +
                                 ": other users can change"))
        << app_error_message(shared.error());

    // So must the names of the file systems the trees lie on, which tell another drive in their place.
    fs::permissions(st->paths.data_dir / kInstallRecordFile, fs::perms(0600));
    ASSERT_TRUE(install(true));
    ASSERT_TRUE(launch_check()) << app_error_message(launch_check().error());
    const fs::path named = st->paths.data_dir / kTreeFileSystemsFile;
    fs::permissions(named, fs::perms(0666));
    const auto names_shared = launch_check();
    ASSERT_FALSE(names_shared);
    EXPECT_TRUE(app_error_message(names_shared.error())
                    .starts_with("The launcher won't use " + named.string() + ": other users can change"))
        << app_error_message(names_shared.error());
    const fs::path kept = st->paths.data_dir / "file-systems-kept.json";
    fs::rename(named, kept);
    fs::permissions(kept, fs::perms(0600));
    fs::create_symlink(kept, named);
    const auto linked = launch_check();
    ASSERT_FALSE(linked);
    EXPECT_EQ(app_error_message(linked.error()),
              "The launcher won't use " + named.string() + ": " + named.string() + " is a link - " + repair)
        << app_error_message(linked.error());
    ASSERT_TRUE(install(true));
    EXPECT_TRUE(launch_check()) << "Verify files did not write the names anew";
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

std::string no_record_refusal(const fs::path& program, const fs::path& tree) {
    return "The launcher won't run " + program.string() + ": " + tree.string() +
           " has no record of its files yet (installed by an earlier launcher, or its record is gone) - connect to "
           "the internet, then press Play or use Verify files on this profile (both need the internet), so that the "
           "launcher can check it by its hashes";
}

// A tree with no record (installed before the record was kept, or its record lost) is vouched for
// by nobody: offline the launch refuses it and says what to do; the first launch that reaches the
// service proves every file by its hashes, fetches what does not match, and writes each file anew.
// From then on the record vouches for it, and a launch looks no further.
TEST_F(InstallPipelineTest, ATreeWithoutARecordIsProvenByItsHashesAtTheFirstLaunchOnline) {
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path build_dir = installed->dir;
    const fs::path executable = build_dir / "vorn";
    const fs::path java = *installed->java;
    const fs::path jar = *installed->server_jar;
    const auto launch_check = [&] { return check_install_record(st->paths.data_dir, executable, *installed); };
    auto launch_install = [&] {
        return run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch));
    };
    fs::remove(st->paths.data_dir / kInstallRecordFile);
    // Written while nobody looked, at its size: only its hashes can tell.
    testing::write_file(build_dir / "lib/core.bin", "core v9");

    const std::string service = st->api->api_base;
    st->api->api_base = fmt::format("https://localhost:{}/v1", testing::refused_port());
    ASSERT_TRUE(launch_install());
    const auto offline = launch_check();
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), AppError::game(no_record_refusal(executable, build_dir)));

    st->api->api_base = service;
    const std::map<fs::path, ino_t> before = {
        {executable, inode_of(executable)}, {java, inode_of(java)}, {jar, inode_of(jar)}};
    server->clear_requests();
    ASSERT_TRUE(launch_install());
    EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
    EXPECT_EQ(testing::read_file(build_dir / "lib/core.bin"), "core v1");
    EXPECT_EQ(requests_under("/files/1.0.0/lib/core.bin"), 1u) << "what did not match is fetched again";
    EXPECT_EQ(requests_under("/files/1.0.0/vorn") + requests_under("/rt/java") + requests_under("/jar/server.jar"), 0u)
        << "what matched is copied, not fetched";
    for (const auto& [file, inode] : before) EXPECT_NE(inode_of(file), inode) << file << " kept in place";

    const std::map<fs::path, ino_t> proven = {
        {executable, inode_of(executable)}, {java, inode_of(java)}, {jar, inode_of(jar)}};
    ASSERT_TRUE(launch_install());
    for (const auto& [file, inode] : proven) EXPECT_EQ(inode_of(file), inode) << file << " written again";
}

// A tree a launch refused because others could change it, or one that no longer matches its
// record, or one with no record, owes Verify files every file anew: a descriptor someone opened while
// they could write is left holding a file no one reads. A tree that matched keeps its files.
TEST_F(InstallPipelineTest, VerifyWritesAnewEveryFileOfATreeNothingVouchesFor) {
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    const fs::path build_dir = installed->dir;
    const fs::path executable = build_dir / "vorn";
    const fs::path java = *installed->java;
    const fs::path jar = *installed->server_jar;
    const fs::path record = st->paths.data_dir / kInstallRecordFile;
    const auto launch_check = [&] { return check_install_record(st->paths.data_dir, executable, *installed); };

    struct Case {
        const char* label;
        fs::path kept_open;   // a file someone holds open for writing
        fs::path beside;      // another file of its tree
        fs::path untouched;   // a file of a tree that still matches its record; none: every tree owes
        std::function<void()> unvouch;
        std::string refusal;  // of the launch before Verify
    };
    const Case cases[] = {
        {"the build's folder refused, open to others for a while", build_dir / "lib/core.bin", executable, java,
         [&] {
             fs::permissions(build_dir / "lib", fs::perms(0777));
             ASSERT_FALSE(check_launched_programs(st->paths.data_dir, executable, *installed));
             fs::permissions(build_dir / "lib", fs::perms(0755));
         },
         no_record_refusal(executable, build_dir)},
        // The runtime's links are copied anew by every install, and a removed file's inode number
        // may come back at once: its marker, written beside the old one and renamed, tells.
        {"a runtime file changed since its record", java, java.parent_path().parent_path() / kRuntimeMarkerFile, jar,
         [&] {
             after_the_clock_passes(java);
             fs::permissions(java, fs::perms(0777));
             fs::permissions(java, fs::perms(0755));
         },
         "The launcher won't run " + java.string() +
             ": it changed since the install or the last Verify files - use Verify files on this profile to repair the "
             "install"},
        {"the record gone", jar, jar, {}, [&] { fs::remove(record); }, no_record_refusal(executable, build_dir)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int kept = ::open(c.kept_open.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        const std::string bytes = testing::read_file(c.kept_open);
        const ino_t beside = inode_of(c.beside);
        const std::optional<ino_t> untouched =
            c.untouched.empty() ? std::nullopt : std::optional(inode_of(c.untouched));
        c.unvouch();
        const auto refused = launch_check();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::game(c.refusal));

        ASSERT_TRUE(install(true));
        EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
        EXPECT_NE(inode_of(c.beside), beside) << "a file of the tree was kept in place";
        if (untouched) {
            EXPECT_EQ(inode_of(c.untouched), *untouched) << "a tree that matched was written anew";
        }
        const std::string theirs = "written through the kept descriptor";
        EXPECT_EQ(::pwrite(kept, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(theirs.size()));
        ::close(kept);
        EXPECT_EQ(testing::read_file(c.kept_open), bytes);
        EXPECT_TRUE(launch_check()) << app_error_message(launch_check().error());
    }
}

// Verify files checks every file against the service: without it, nothing could be checked, and
// it says so rather than answering the build in place.
TEST_F(InstallPipelineTest, VerifyWithTheServiceUnreachableChecksNothingAndSaysSo) {
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");
    st->api->api_base = fmt::format("https://localhost:{}/v1", testing::refused_port());

    auto verified = install(true);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, ErrorKind::Network);
    EXPECT_TRUE(app_error_message(verified.error()).ends_with("; no file was checked)"))
        << app_error_message(verified.error());
    EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    EXPECT_EQ(shell.events().back().second["phase"], "failed");
    // A launch still plays the build in place.
    EXPECT_TRUE(run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch)));
}

// installed.json is another file that others may once have written: Verify files writes the
// channel's floors anew from the manifest it checked and the build's own resources folder, so
// that a floor planted far ahead keeps no genuine manifest out for good.
TEST_F(InstallPipelineTest, VerifyWritesTheFloorsAnewFromTheManifestItChecked) {
    const std::string made = time_from_now(-kHour);
    serve_manifest({release("1.0.0", {{"vorn", "client program"}, {"lib/core.bin", "core v1"}})}, "stable", made);
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    auto planted = nlohmann::json::parse(testing::read_file(st->paths.data_dir / "installed.json"));
    planted["newest_generated_at"]["stable"] = "9999-12-31T23:59:59Z";
    planted["newest_versions"]["stable"] = "99.0.0";
    planted["channels"]["stable"]["resources_dir"] = (dir / "elsewhere").string();
    planted["newest_generated_at"]["beta"] = "2026-01-01T00:00:00Z";
    testing::write_file(st->paths.data_dir / "installed.json", planted.dump());

    auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Integrity);

    auto verified = install(true);
    ASSERT_TRUE(verified) << app_error_message(verified.error());
    auto index = index_on_disk();
    EXPECT_EQ(index.newest_generated_at, (std::map<std::string, std::string>{{"beta", "2026-01-01T00:00:00Z"},
                                                                            {"stable", made}}));
    EXPECT_EQ(index.newest_versions.at("stable"), "1.0.0");
    EXPECT_EQ(index.channels.at("stable").resources_dir, (st->paths.versions_dir / "26.3" / "resources").string());
    EXPECT_TRUE(install()) << "a genuine manifest is taken again";
}

TEST_F(InstallPipelineTest, OfflineTheInstalledBuildIsAnsweredWhileItsProgramExists) {
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");
    const std::string service = st->api->api_base;
    st->api->api_base = fmt::format("https://localhost:{}/v1", testing::refused_port());

    testing::RecordingShell offline;
    st->shell = &offline;
    auto again = install();
    ASSERT_TRUE(again) << app_error_message(again.error());
    EXPECT_EQ(again->version, "1.0.0");
    EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
    std::vector<std::string> seen;
    for (const auto& [name, payload] : offline.events()) seen.push_back(payload["phase"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"manifest", "done"}));

    fs::remove(st->paths.builds_dir / "stable" / "1.0.0" / "vorn");
    auto without_program = install();
    ASSERT_FALSE(without_program);
    EXPECT_EQ(without_program.error().kind, ErrorKind::Network);
}

TEST_F(InstallPipelineTest, ASecondInstallIsRefusedAtOnceWithoutAnEventAndLeavesTheCancelFlag) {
    auto guard = st->install_lock.try_lock();
    ASSERT_TRUE(guard);
    st->install_cancel_requested = true;

    auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::conflict("Another download is already running"));
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(st->install_cancel_requested.load());

    guard.release();
    // A cancel asked for before the install started does not reach it.
    auto installed = install();
    ASSERT_TRUE(installed) << app_error_message(installed.error());
    EXPECT_FALSE(st->install_cancel_requested.load());
}

TEST_F(InstallPipelineTest, ACancelledDownloadEndsCancelledAndASecondInstallCompletesIt) {
    // The program arrives slowly, so the cancel lands while it is still moving.
    const std::string big(256 * 1024, 'x');
    publish("1.0.0", {{"vorn", big}, {"lib/core.bin", "core v1"}});
    server->route("GET", "/files/1.0.0/vorn", [&](const testing::RecordedRequest&) {
        TestResponse slow = TestResponse::text(big);
        slow.drip = testing::DripSpec{.chunk_bytes = 4096, .interval = std::chrono::milliseconds(20)};
        return slow;
    });
    shell.on_emit = [&](std::string_view, const OrderedJson& payload) {
        if (payload["phase"] == "downloading") st->install_cancel_requested = true;
    };

    auto cancelled = install();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(phases().back(), "cancelled");
    EXPECT_FALSE(fs::exists(st->paths.data_dir / "installed.json"));

    shell.on_emit = nullptr;
    server->serve_bytes("/files/1.0.0/vorn", big);
    auto resumed = install();
    ASSERT_TRUE(resumed) << app_error_message(resumed.error());
    EXPECT_EQ(testing::read_file(st->paths.builds_dir / "stable" / "1.0.0" / "vorn"), big);
    EXPECT_EQ(index_on_disk().channels.at("stable").version, "1.0.0");
}

TEST_F(InstallPipelineTest, AnUpdateCopiesSharedFilesLocallyAndKeepsOnlyTheNewAndPreviousFolders) {
    ASSERT_TRUE(install());
    fs::create_directories(st->paths.builds_dir / "stable" / "0.9.0");
    testing::write_file(st->paths.builds_dir / "stable" / "notes.txt", "mine");
    fs::create_directories(dir / "elsewhere" / "keep");
    fs::create_directory_symlink(dir / "elsewhere", st->paths.builds_dir / "stable" / "linked");

    publish("1.1.0", {{"vorn", "client program v2"}, {"lib/core.bin", "core v1"}});
    server->clear_requests();
    auto updated = install();
    ASSERT_TRUE(updated) << app_error_message(updated.error());

    EXPECT_EQ(requests_under("/files/1.1.0/lib/core.bin"), 0u);  // taken from the 1.0.0 folder
    EXPECT_EQ(requests_under("/files/1.1.0/vorn"), 1u);
    EXPECT_EQ(testing::read_file(st->paths.builds_dir / "stable" / "1.1.0" / "lib" / "core.bin"), "core v1");
    EXPECT_TRUE(fs::exists(st->paths.builds_dir / "stable" / "1.0.0" / "vorn"));
    EXPECT_FALSE(fs::exists(st->paths.builds_dir / "stable" / "0.9.0"));
    EXPECT_EQ(testing::read_file(st->paths.builds_dir / "stable" / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(st->paths.builds_dir / "stable" / "linked"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
    EXPECT_EQ(index_on_disk().channels.at("stable").version, "1.1.0");
}

TEST_F(InstallPipelineTest, AChannelOrPinThatWouldNameAnotherFolderIsRefusedBeforeAnyFileWork) {
    for (const auto& [channel, pin] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"../outside", std::nullopt}, {"stable", "../../x"}, {"st/able", std::nullopt}, {"stable", "a\\b"}}) {
        auto refused = run(install_for_profile(*st, "p1", channel, pin, false));
        ASSERT_FALSE(refused) << channel;
        EXPECT_EQ(refused.error().kind, ErrorKind::Invalid);
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(st->paths.data_dir));
}

// The builds and the Java runtime are run from the data folder: once others may write it or a
// folder above it, nothing is installed there and nothing already there is played. The refusal
// points to the move, unless the application folder is refused too.
TEST_F(InstallPipelineTest, ADataFolderOthersMayWriteTakesNoInstallAndPlaysNothing) {
    st->paths.app_dir = dir / "app";
    fs::create_directories(st->paths.app_dir);
    ASSERT_TRUE(install());
    const std::string before = testing::read_file(st->paths.data_dir / "installed.json");
    const std::pair<fs::path, AppError> cases[] = {
        {st->paths.data_dir, testing::everyone_may_write_to_data(st->paths.data_dir)},
        {dir.path(), testing::everyone_may_write(dir.path())},
    };
    for (const auto& [folder, refusal] : cases) {
        SCOPED_TRACE(folder.string());
        fs::permissions(folder, fs::perms(0777));
        server->clear_requests();
        auto refused = install(true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), refusal);
        auto launch = run(install_for_profile(*st, "p1", "stable", std::nullopt, false, InstallPurpose::Launch));
        ASSERT_FALSE(launch);
        EXPECT_EQ(launch.error(), refusal);
        EXPECT_TRUE(server->requests().empty());
        EXPECT_EQ(testing::read_file(st->paths.data_dir / "installed.json"), before);
        fs::permissions(folder, fs::perms(0755));
    }
    EXPECT_TRUE(install());
}

TEST_F(InstallPipelineTest, AFailedRuntimeStepKeepsThePreviousPathsThatStillExist) {
    ASSERT_TRUE(install());
    server->route("GET", std::string(kRuntimeIndexPath), TestResponse::json(R"({"linux":{}})"));
    fs::remove(st->paths.data_dir / "shared" / "runtimes" / "java-runtime-delta" / "bin" / "java");

    auto again = install();
    ASSERT_TRUE(again) << app_error_message(again.error());
    EXPECT_FALSE(again->java);  // its file is gone
    EXPECT_EQ(again->server_jar, (st->paths.data_dir / "shared" / "servers" / "26.3" / "server.jar").string());
}

TEST_F(InstallPipelineTest, AnUnreadableRuntimeIndexAnswerLeavesTheKeptCopy) {
    ASSERT_TRUE(install());
    const fs::path copy = st->paths.data_dir / "shared" / "runtimes" / "all.json";
    const std::string good = testing::read_file(copy);
    ASSERT_FALSE(good.empty());

    server->route("GET", std::string(kRuntimeIndexPath), TestResponse::text("<html>maintenance</html>"));
    ASSERT_TRUE(install());
    EXPECT_EQ(testing::read_file(copy), good);

    // Unreachable (an error status): the kept copy still serves.
    server->route("GET", std::string(kRuntimeIndexPath), TestResponse::text("", 503));
    auto offline_index = install();
    ASSERT_TRUE(offline_index);
    EXPECT_TRUE(offline_index->java);

    // Reached, but the answer broke off: the step fails (the install goes on with the paths it
    // had), and the kept copy is neither read nor replaced.
    TestResponse cut = TestResponse::json(std::string(5000, ' '));
    cut.cut_after_bytes = 10;
    server->route("GET", std::string(kRuntimeIndexPath), cut);
    ::testing::internal::CaptureStderr();
    auto cut_index = install();
    const auto diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cut_index) << app_error_message(cut_index.error());
    EXPECT_TRUE(cut_index->java);
    EXPECT_NE(diagnostics.find("[installer] singleplayer files unavailable: Can't reach the Vorn servers ("),
              std::string::npos)
        << diagnostics;
    EXPECT_EQ(diagnostics.find("using cached copy"), std::string::npos) << diagnostics;
    EXPECT_EQ(testing::read_file(copy), good);
}

TEST_F(InstallPipelineTest, AnUnreadableInstalledIndexIsSetAsideBeforeItIsReplaced) {
    testing::write_file(st->paths.data_dir / "installed.json", "{ not json");
    ASSERT_TRUE(install());
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(st->paths.data_dir)) {
        if (entry.path().filename().string().starts_with("installed.json.unreadable-")) {
            kept = testing::read_file(entry.path()) == "{ not json";
        }
    }
    EXPECT_TRUE(kept);
    EXPECT_EQ(index_on_disk().channels.size(), 1u);
}

}  // namespace
}  // namespace vorn
