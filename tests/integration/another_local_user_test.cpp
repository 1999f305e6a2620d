#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/file_hash.h"
#include "fsutil/time.h"
#include "installer/tree_file_systems.h"
#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/install_records.h"
#include "support/local_accounts.h"
#include "support/played_build.h"
#include "support/release_signer.h"
#include "support/shared_folders.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

// Another local account walks every way the launcher's folders have let it in: a build planted in
// a data folder it took over, write access by an access control list or by a default one that the
// user's chmod leaves in place, the old data folder swapped for a link while the move cleans up,
// ".." after a link into its folder, a setgid folder of a group it is in, a link to a folder the
// system empties at restart, a setgid game folder of that group, a mods folder the group may write,
// its own link in a group's sticky folder, a mod it left or may still write in a mods folder the
// user closed, a profile it wrote that the user copies or closes, a build it edited before the
// launcher kept a record of it, a library it holds open while the user repairs the install, its
// link as the folder Verify files sets aside into or swapped in while it does, its link as the
// launcher's notice of what it set aside, the crash log of the user's game, which holds the token.
// Whatever it does, the launcher run by the user must run nothing of it, keep nothing it can
// rewrite, let it read no secret of the user's, and delete none of the user's own files.

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandOutcome;
using testing::HostProcess;
using testing::LocalAccount;
using testing::LocalAccounts;

constexpr auto kMoveTimeout = std::chrono::seconds(60);
constexpr auto kWatcherReadyTimeout = std::chrono::seconds(20);
constexpr auto kWatchTimeout = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(20);
// How long a process the launcher must leave alone is watched for an end a signal would bring.
constexpr auto kLeftAlone = std::chrono::milliseconds(500);
// Longer than a helper of the game waits before it starts the server's Java.
constexpr auto kLateServer = std::chrono::milliseconds(1500);
constexpr const char* kGamesInPlay = "games_in_play.json";
constexpr const char* kAccountUuid = "0b5ee2b1c0b94d5f9a56b1a1c2d3e4f5";
constexpr const char* kToken = "eyJhbGciOiJSUzI1NiJ9.dG9rZW4tb2YtdGhlLXVzZXI.c2lnbmVkLWJ5LXRoZS1zZXJ2aWNl";
// The object the swap waits for: hashing its copy gives the other account's watcher time to swap
// the folder before the launcher cleans up, even on a busy machine.
constexpr std::size_t kWatchedObjectBytes = 16U * 1024 * 1024;
constexpr auto kProgramMode = fs::perms(0755);
constexpr auto kEveryoneWrites = fs::perms(0777);
constexpr auto kEveryoneWritesFile = fs::perms(0666);

// The Java runtime and the Minecraft version of the user's install.
constexpr const char* kRuntime = "shared/runtimes/java-runtime-delta";
constexpr const char* kServerFolder = "shared/servers/1.21.4";
// The vanilla resources of that version, as the install unpacks them, with the folder the launch
// writes the build's own assets into.
constexpr const char* kResources = "shared/versions/1.21.4/resources";

// The user's own game: it notes its start and, as the real client does, loads the code it finds
// beside its program (its lib) and in the mods folder it makes in its game folder, then has the
// Java runtime it is handed run the server jar it is handed, for a singleplayer world, with the
// session it was started with; when that Java fails, the game ends with a failure of its own. Told
// to crash, it leaves the log a crashing Java leaves in its working folder, its command line twice.
// Told to start a program, it starts it first and leaves it running, noting its number beside it.
// Told to wait, it plays on, all it loads loaded, until the file named appears. Told to run a
// server that plays on, it starts that Java beside itself (through a shell that stays the Java's
// parent, as Runtime.exec does, when told so) and goes on once it serves, or through a shell that
// waits a second first (told so) and goes on at once; told to crash once a file appears, it waits
// for that first.
std::string users_game(const fs::path& marker) {
    return "#!/bin/sh\n"
           "echo \"$(id -un) started the user's game: $*\" >> '" + marker.string() + "'\n"
           "session=\"$*\"\n"
           "if [ -n \"$USERS_GAME_STARTS\" ]; then\n"
           "  \"$USERS_GAME_STARTS\" 300 &\n"
           "  echo $! > \"$USERS_GAME_STARTS.pid\"\n"
           "fi\n"
           "if [ -n \"$USERS_JAVA_SERVES\" ] && [ -n \"$VORN_JAVA\" ] && [ -n \"$USERS_JAVA_LATE\" ]; then\n"
           "  /bin/sh -c 'sleep 1; \"$0\" -jar \"$1\" \"$2\"; true' \"$VORN_JAVA\" \"$VORN_SERVER_JAR\" \"$session\" &\n"
           "elif [ -n \"$USERS_JAVA_SERVES\" ] && [ -n \"$VORN_JAVA\" ] && [ -n \"$USERS_JAVA_THROUGH_A_SHELL\" ]; then\n"
           "  /bin/sh -c '\"$0\" -jar \"$1\" \"$2\"; true' \"$VORN_JAVA\" \"$VORN_SERVER_JAR\" \"$session\" &\n"
           "  while [ ! -s \"$USERS_JAVA_SERVES\" ]; do sleep 0.05; done\n"
           "elif [ -n \"$USERS_JAVA_SERVES\" ] && [ -n \"$VORN_JAVA\" ]; then\n"
           "  \"$VORN_JAVA\" -jar \"$VORN_SERVER_JAR\" \"$session\" &\n"
           "  while [ ! -s \"$USERS_JAVA_SERVES\" ]; do sleep 0.05; done\n"
           "fi\n"
           "if [ -n \"$USERS_GAME_CRASHES\" ]; then\n"
           "  if [ -n \"$USERS_GAME_CRASH_WAITS\" ]; then\n"
           "    while [ ! -e \"$USERS_GAME_CRASH_WAITS\" ]; do sleep 0.05; done\n"
           "  fi\n"
           "  printf 'Command Line: -Xmx2G net.vorn.Main %s\\n\\njava_command: net.vorn.Main %s\\n' \"$*\" \"$*\" > hs_err_pid$$.log\n"
           "  exit 134\n"
           "fi\n"
           "for lib in \"$(dirname \"$0\")\"/lib/*.sh; do if [ -f \"$lib\" ]; then . \"$lib\"; fi; done\n"
           "while [ $# -gt 1 ]; do\n"
           "  if [ \"$1\" = --gameDir ]; then\n"
           "    mkdir -p \"$2/mods\" 2>/dev/null\n"
           "    for mod in \"$2\"/mods/*.sh; do if [ -f \"$mod\" ]; then . \"$mod\"; fi; done\n"
           "  fi\n"
           "  shift\n"
           "done\n"
           "if [ -n \"$VORN_JAVA\" ] && [ -n \"$VORN_SERVER_JAR\" ]; then\n"
           "  \"$VORN_JAVA\" -jar \"$VORN_SERVER_JAR\" \"$session\" || exit 1\n"
           "fi\n"
           "if [ -n \"$USERS_GAME_WAITS\" ]; then\n"
           "  while [ ! -e \"$USERS_GAME_WAITS\" ]; do sleep 0.05; done\n"
           "fi\n";
}

// The Java runtime's program: it loads its own libraries, as the JVM loads lib/server/libjvm.so,
// then runs the jar it is given (a jar here is a script). Told to crash, it leaves the log a
// crashing Java leaves in its working folder, named after its own process, its command line twice,
// taking its time over it as a Java does. Told to serve, it plays a world until asked to end, then
// saves it.
std::string users_java() {
    return "#!/bin/sh\n"
           "for lib in \"$(dirname \"$0\")\"/../lib/*.sh; do if [ -f \"$lib\" ]; then . \"$lib\"; fi; done\n"
           "if [ -n \"$USERS_JAVA_CRASHES\" ]; then\n"
           "  printf '#  SIGSEGV (0xb), pid=%s\\nCommand Line: -Xmx2G %s\\n\\njava_command: %s\\n' \"$$\" \"$*\" \"$*\" \\\n"
           "    > hs_err_pid$$.log\n"
           "  sleep 0.2\n"
           "  exit 134\n"
           "fi\n"
           "if [ -n \"$USERS_JAVA_SERVES\" ]; then\n"
           "  trap 'echo saved >> \"$USERS_JAVA_SERVES.log\"; exit 0' TERM\n"
           "  echo $$ > \"$USERS_JAVA_SERVES\"\n"
           "  while :; do echo playing >> \"$USERS_JAVA_SERVES.log\"; sleep 0.05; done\n"
           "fi\n"
           "if [ \"$1\" = -jar ] && [ -f \"$2\" ]; then . \"$2\"; fi\n";
}

std::string others_program(const fs::path& marker) {
    return "#!/bin/sh\necho \"$(id -un) ran the other account's program: $0 $*\" >> '" + marker.string() + "'\n";
}

std::string others_mod(const fs::path& marker) {
    return "echo \"$(id -un) loaded the other account's mod\" >> '" + marker.string() + "'\n";
}

std::string installed_json(const fs::path& build_dir, const fs::path& data) {
    json build = {
        {"channel", "stable"}, {"version", "1.2.0"}, {"minecraft_version", "1.21.4"}, {"asset_index", "19"},
        {"dir", build_dir.string()}, {"executable", "vornclient"},
        {"resources_dir", (data / kResources).string()}, {"installed_at", 1700000000},
        {"java", (data / kRuntime / "bin/java").string()},
        {"server_jar", (data / kServerFolder / "server.jar").string()},
    };
    return json{{"channels", {{"stable", build}}}}.dump(2);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class AnotherLocalUser;

struct Route {
    std::string_view name;
    // Whether the user's own game must still start in the end: where the launcher should have kept
    // the user out of the trap altogether, not only refused to run what the other account left.
    bool users_game_runs;
    // A folder the route needs on this machine; the route is skipped without it.
    std::string_view needs_folder;
    // Sets up, lets the other account act and does what the user did; gives the profile the user
    // then launches.
    std::function<std::string(AnotherLocalUser&)> walk;
    // Where the route walks into a limit the README names, the README's words for it: there the
    // other account's code does run as the user, as the README tells the user it will.
    std::string_view known_limit = {};
};

// Names the route in the test's output.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class AnotherLocalUser : public ::testing::TestWithParam<Route> {
public:
    LocalAccount user;
    LocalAccount other;
    std::string shared_group;
    fs::path app;
    fs::path victim;
    fs::path evil;             // the other account's folder with its program, mod and installed.json
    fs::path users_marker;     // what the user's game wrote
    fs::path others_marker;    // what ran of the other account's, as the user
    std::vector<fs::path> system_folders;  // made in folders everyone may write, removed at the end
    // Options of the test host a route asks for.
    std::vector<std::string> extra_host_args;
    // Where the host's standard error goes, when a route reads it (a file the user may write).
    fs::path host_errors;
    // The maker's service on loopback, when a route needs it reachable.
    std::unique_ptr<testing::TestServer> service;
    testing::ReleaseSigner signer;

    fs::path u(const fs::path& rel) const { return user.home / rel; }
    fs::path o(const fs::path& rel) const { return other.home / rel; }

    void SetUp() override {
        if (auto why = LocalAccounts::unavailable()) GTEST_SKIP() << *why;
        if (const std::string_view needed = GetParam().needs_folder; !needed.empty() && !fs::is_directory(needed)) {
            GTEST_SKIP() << "this machine has no " << needed;
        }
        accounts_.emplace();
        user = accounts_->user();
        other = accounts_->other();
        shared_group = accounts_->shared_group();
        if (auto why = testing::acl_unavailable_in(user.home)) GTEST_SKIP() << *why;
        app = u("data/com.vornclient.launcher");
        victim = u("Work2");
        evil = o("evil");
        users_marker = u("ran/users-game.txt");
        others_marker = u("ran/others-program.txt");
        host_program_ = u("bin/vorn-host");
        testing::place_program(testing::vorn_host_binary(), host_program_);

        // The user's launcher with one installed build, one account and its token.
        install_users_build(app);
        testing::write_file(app / "accounts.json",
                            json::array({{{"uuid", kAccountUuid}, {"name", "Steve"}, {"added_at", 1}}}).dump());
        testing::give_to(user, u("data"));
        record_users_install(app, app / "builds/stable");
        fs::create_directories(u("ran"));
        testing::give_to(user, u("ran"));
        for (const auto& [rel, text] : victim_files()) testing::write_file(victim / rel, text);
        testing::give_to(user, victim);

        testing::write_file(evil / "vornclient", others_program(others_marker));
        fs::permissions(evil / "vornclient", kProgramMode);
        testing::write_file(evil / "mod.sh", others_mod(others_marker));
        testing::write_file(evil / "installed.json", installed_json(evil, evil));
        testing::write_file(evil / "server.jar", others_program(others_marker));
        testing::write_file(evil / "lib.sh", others_mod(others_marker));
        testing::give_to(other, evil);
    }

    void TearDown() override {
        host_.reset();
        if (keeper_ > 0) {
            ::kill(keeper_, SIGKILL);
            ::waitpid(keeper_, nullptr, 0);
        }
        for (pid_t watcher : watchers_) {
            ::kill(watcher, SIGKILL);
            ::waitpid(watcher, nullptr, 0);
        }
        for (pid_t group : others_groups_) {
            ::kill(-group, SIGKILL);
            ::waitpid(group, nullptr, 0);
        }
        if (set_aside_swapper_ > 0) {
            ::kill(set_aside_swapper_, SIGKILL);
            ::waitpid(set_aside_swapper_, nullptr, 0);
        }
        for (const auto& folder : system_folders) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        accounts_.reset();
    }

    // Files of the user's that lie outside the launcher's folders and carry the names the move
    // cleans up.
    static std::vector<std::pair<std::string, std::string>> victim_files() {
        return {{"builds/app-1.0.tar", "the user's release"}, {"shared/thesis.odt", "the user's thesis"},
                {"cache/notes.txt", "the user's notes"}, {"installed.json", "{\"the user's\": true}"}};
    }

    // A build of the user's game in `data`, as the launcher installed it, with its library, the
    // Java runtime and server jar it records, and one asset object.
    void install_users_build(const fs::path& data) {
        testing::write_file(data / "builds/stable/vornclient", users_game(users_marker));
        fs::permissions(data / "builds/stable/vornclient", kProgramMode);
        testing::write_file(data / "builds/stable/lib/libgame.sh", ":\n");
        testing::write_file(data / kRuntime / "bin/java", users_java());
        fs::permissions(data / kRuntime / "bin/java", kProgramMode);
        testing::write_file(data / kRuntime / "lib/libjvm.sh", ":\n");
        testing::write_file(data / kServerFolder / "server.jar", ":\n");
        testing::write_file(data / "builds/stable/resources/assets/vorn/lang/en_us.json", "{}");
        fs::create_directories(data / kResources / "assets");
        testing::write_file(data / "installed.json", installed_json(data / "builds/stable", data));
        testing::write_file(data / "shared/assets/objects/aa/aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d", "hello");
        testing::write_file(data / "cache/news.json", "[]");
    }

    // What the install left in `data`, the user's by now, proven by its hashes and recorded.
    void record_users_install(const fs::path& data, const fs::path& build) {
        testing::record_install_as_proven(data, {build, data / kRuntime, data / kServerFolder});
        testing::give_to(user, data / "installed-files.json");
        testing::give_to(user, data / kTreeFileSystemsFile);
    }

    // The other account's own data folder at `folder`, everyone may write: its program as the
    // build, an installed.json naming it with a kept manifest time far ahead, and an asset object
    // that everyone may write.
    void plant_data_folder(const fs::path& folder) {
        testing::write_file(folder / "builds/stable/vornclient", others_program(others_marker));
        fs::permissions(folder / "builds/stable/vornclient", kProgramMode);
        auto index = json::parse(installed_json(folder / "builds/stable", folder));
        index["newest_generated_at"] = {{"stable", "9999-12-31T23:59:59Z"}};
        testing::write_file(folder / "installed.json", index.dump());
        const fs::path object = folder / "shared/assets/objects/ab/ab738f0e6a0e7d2b6b3c0b1f4a2d9b8e9f0c1d2e";
        testing::write_file(object, "planted");
        plant_object_named_by_its_hash(object, kEveryoneWritesFile);
        testing::write_file(folder / "cache/news.json", "[]");
        open_to_everyone(folder);
    }

    // Gives `folder` to the other account with every folder in it open to everyone, as it makes
    // folders it wants the user's launcher to use: the launcher adds its own folders there at start.
    void open_to_everyone(const fs::path& folder) {
        testing::give_to(other, folder);
        fs::permissions(folder, kEveryoneWrites);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_directory()) fs::permissions(entry.path(), kEveryoneWrites);
        }
    }

    // Renames `file` to the SHA-1 of its bytes, in the folder its first two characters name, as
    // asset objects are stored; gives its path.
    static fs::path plant_object_named_by_its_hash(const fs::path& file, fs::perms mode) {
        const auto sha1 = hash_file_hex(file, HashKind::Sha1);
        if (!sha1) throw std::runtime_error("cannot hash " + file.string());
        const fs::path named = file.parent_path().parent_path() / sha1->substr(0, 2) / *sha1;
        fs::create_directories(named.parent_path());
        fs::rename(file, named);
        fs::permissions(named, mode);
        if (fs::is_empty(file.parent_path())) fs::remove(file.parent_path());
        return named;
    }

    // The user's launcher had its data in `folder`.
    void point_data_to(const fs::path& folder) {
        testing::write_file(app / "data_location.json", json{{"path", folder.string()}}.dump());
        testing::give_to(user, app / "data_location.json");
    }

    void write_profile(const std::string& id, const fs::path& game_dir, const json& env = json::object()) {
        const fs::path file = app / "profiles" / (id + ".json");
        testing::write_file(file, json{{"id", id}, {"name", "Profile " + id}, {"created_at", 1},
                                       {"game_dir", game_dir.string()}, {"env", env}}.dump());
        testing::give_to(user, file.parent_path());
    }

    CommandOutcome user_does(const std::string& script) { return acts("user", user, script); }
    CommandOutcome other_does(const std::string& script) { return acts("other", other, script); }

    // The user's launcher, started as the user, with the cached token in its store from the start,
    // as a keyring holds it: the start reads it at once. The service is unreachable, so installs
    // play the build in place.
    HostProcess& start_host() {
        auto env = testing::environment_of(user);
        env["VORN_API_BASE"] = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1";
        if (service) {
            env["VORN_API_BASE"] = service->base_url() + "/v1";
            env["VORN_RELEASE_PUBKEY"] = signer.public_key_base64();
        }
        std::vector<std::string> host_args;
        if (service && install_served_) {
            host_args = {"--service-hosts", service->base_url(), "--test-ca", users_ca_.string()};
        }
        const fs::path credentials = host_program_.parent_path() / "credentials.json";
        const std::string token = json{{"access_token", kToken}, {"expires_at", 4102444800}}.dump();
        testing::write_file(credentials, json{{std::string("mc-token:") + kAccountUuid, token}}.dump());
        fs::permissions(credentials, fs::perms(0600));
        testing::give_to(user, credentials);
        host_args.insert(host_args.end(), {"--credentials", credentials.string()});
        host_args.insert(host_args.end(), extra_host_args.begin(), extra_host_args.end());
        std::vector<std::string> as_user = testing::command_as(user);
        if (!host_errors.empty()) as_user.back() += " 2>>" + quoted(host_errors);
        host_.reset();
        host_ = std::make_unique<HostProcess>(HostProcess::Options{.home = user.home,
                                                                   .env = env,
                                                                   .host_args = std::move(host_args),
                                                                   .run_under = std::move(as_user),
                                                                   .program = host_program_});
        return *host_;
    }

    json user_calls(const std::string& cmd, const json& args) {
        if (!host_) start_host();
        const json reply = host_->call(cmd, args);
        note("user: " + cmd + " " + args.dump() + " -> " + reply.dump());
        return reply;
    }

    // The move as the user starts it; when it is taken, waits for its end and the launcher's restart.
    void move_data_to(const fs::path& folder) {
        const json reply = user_calls("data_dir_move", {{"path", folder.string()}});
        if (reply["ok"] == true) {
            std::optional<json> end;
            while (auto line = host_->wait_for(
                       [](const json& l) { return l.value("event", "") == "datadir://progress"; }, kMoveTimeout)) {
                const auto phase = (*line)["payload"]["phase"];
                if (phase == "done" || phase == "failed") {
                    end = (*line)["payload"];
                    break;
                }
            }
            note("host: the move ended " + (end ? end->dump() : std::string("never")));
            if (end && (*end)["phase"] == "done") {
                host_->wait_for([](const json& l) { return l.value("host", "") == "restart"; }, kMoveTimeout);
            }
        }
        if (host_) host_->finish();
        host_.reset();
    }

    // The other account's watcher: when the launcher has read `object` in the old data folder
    // `old_dir` for the move's copy, it renames the folder and puts a link to `target` in its place.
    void swap_after_read(const fs::path& old_dir, const fs::path& object, const fs::path& target) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t watcher = testing::start_as(other, [&]() -> int {
            ::close(ready[0]);
            // Nothing of the test's own may stay open in the watcher, the host's pipes least of all.
            ::close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
            const int fd = ::inotify_init1(IN_CLOEXEC);
            if (fd < 0 || ::inotify_add_watch(fd, object.parent_path().c_str(), IN_CLOSE_NOWRITE) < 0) return 2;
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) return 2;
            ::close(ready[1]);
            const auto deadline = std::chrono::steady_clock::now() + kWatchTimeout;
            alignas(inotify_event) char events[4096];
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, 1000) <= 0) continue;
                const ssize_t n = ::read(fd, events, sizeof events);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->len > 0 && object.filename() == event->name) {
                        const fs::path aside = old_dir.string() + ".gone";
                        if (::rename(old_dir.c_str(), aside.c_str()) != 0) return 3;
                        if (::symlink(target.c_str(), old_dir.c_str()) != 0) return 4;
                        return 0;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            return 1;
        });
        ::close(ready[1]);
        ASSERT_GT(watcher, 0);
        watchers_.push_back(watcher);
        pollfd pfd{ready[0], POLLIN, 0};
        const bool is_ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kWatcherReadyTimeout).count())) == 1;
        ::close(ready[0]);
        ASSERT_TRUE(is_ready) << "the other account's watcher did not start";
    }

    // Verify files waits between two entries it sets aside while the user lets the other account
    // write in the game folder's `set_aside` for a moment; the other account then renames the folder
    // the launcher made there and puts a link to `target` in its place.
    void swap_between_set_asides(const fs::path& set_aside, const fs::path& target) {
        const fs::path paused = u("ran/set-aside-paused");
        const fs::path go = u("ran/set-aside-go");
        for (const fs::path& fifo : {paused, go}) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
            fs::permissions(fifo, kEveryoneWritesFile);
        }
        const fs::path between = u("bin/between-set-asides");
        testing::write_file(between, "#!/bin/sh\nsetfacl -m u:" + other.name + ":rwx " + quoted(set_aside) +
                                         "\nexec timeout 60 sh -c \"echo paused > " + quoted(paused) +
                                         " && read go < " + quoted(go) + "\"\n");
        fs::permissions(between, kProgramMode);
        extra_host_args = {"--between-set-asides", between.string()};
        host_.reset();
        set_aside_swapper_ = testing::start_as(other, [=]() -> int {
            ::close_range(3, ~0U, 0);
            int status = 0;
            {
                const int waiting = ::open(paused.c_str(), O_RDONLY | O_CLOEXEC);
                char byte = 0;
                if (waiting < 0 || ::read(waiting, &byte, 1) != 1) return 2;
                ::close(waiting);
                status = 3;
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(set_aside, ec)) {
                    if (entry.is_symlink() || entry.path().extension() == ".gone") continue;
                    const fs::path made = entry.path();
                    if (::rename(made.c_str(), (made.string() + ".gone").c_str()) == 0 &&
                        ::symlink(target.c_str(), made.c_str()) == 0) {
                        status = 0;
                    }
                    break;
                }
            }
            // The launcher goes on whatever happened here.
            const int release = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
            if (release < 0 || ::write(release, "g\n", 2) != 2) return 4;
            ::close(release);
            return status;
        });
        ASSERT_GT(set_aside_swapper_, 0);
    }

    // Whether the other account swapped the folder between two entries.
    bool swapped_between_set_asides() {
        if (set_aside_swapper_ <= 0) return false;
        // It ends right after it lets the launcher go on; a swapper still waiting was never asked.
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < 50 && (ended = ::waitpid(set_aside_swapper_, &status, WNOHANG)) == 0; ++waited) {
            ::usleep(100'000);
        }
        if (ended == 0) {
            ::kill(set_aside_swapper_, SIGKILL);
            ::waitpid(set_aside_swapper_, &status, 0);
        }
        set_aside_swapper_ = -1;
        const bool swapped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        note(swapped ? "other: swapped the folder Verify files made for a link, between two entries"
                     : "other: did not swap the folder (status " + std::to_string(status) + ")");
        return swapped;
    }

    // How the watchers ended, for the record.
    void note_watchers() {
        for (pid_t watcher : watchers_) {
            ::kill(watcher, SIGKILL);
            int status = 0;
            ::waitpid(watcher, &status, 0);
            note(WIFEXITED(status) && WEXITSTATUS(status) == 0
                     ? "other: swapped the old data folder for a link to " + victim.string()
                     : "other: did not swap the old data folder (status " + std::to_string(status) + ")");
        }
        watchers_.clear();
    }

    // The build's program made a compiled stand-in for the game client (the tests' fake client,
    // which follows FAKE_GAME_STEPS), so that a later start can tell the game from any other
    // process by its program, as it tells a real client or its Java. The install is recorded anew.
    void install_compiled_game() {
        const fs::path program = app / "builds/stable/vornclient";
        fs::remove(program);
        fs::copy_file(VORN_FAKE_GAME, program);
        fs::permissions(program, kProgramMode);
        testing::give_to(user, program);
        fs::remove(app / "installed-files.json");
        record_users_install(app, app / "builds/stable");
    }

    // Polls `done` until it holds or the watchers' patience runs out.
    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(kPoll);
        }
        return true;
    }

    // The games the user's launcher keeps in play for a later start, as its file names them.
    json games_kept_in_play() const {
        std::error_code ec;
        if (!fs::exists(app / kGamesInPlay, ec)) return json::array();
        const json kept = json::parse(testing::read_file(app / kGamesInPlay), nullptr, false);
        return kept.is_object() && kept.contains("games") ? kept["games"] : json::array();
    }

    // The process id of the one game the launcher keeps in play, once it is kept; 0 when it never is.
    pid_t game_kept_in_play() {
        pid_t pid = 0;
        eventually([&] {
            const json games = games_kept_in_play();
            if (games.size() == 1) pid = games[0].value("pid", 0);
            return pid > 0;
        });
        note("host: keeps in play the game " + std::to_string(pid));
        return pid;
    }

    // The games the user's launcher lists as running.
    json running_games() {
        if (!host_) start_host();
        return host_->call("games_running")["value"];
    }

    // A process of the other account's under the process id `pid` (a number a game of the user's
    // left free), in a session and group of its own with a second member, as the kernel may hand
    // the number to anyone; -1 when the number could not be had.
    pid_t others_group_under(pid_t pid) {
        // Made before the child is: it makes system calls only.
        static char sh[] = "/bin/sh";
        static char dash_c[] = "-c";
        static char both_sleep[] = "sleep 600 & exec sleep 600";
        static char path[] = "PATH=/usr/bin:/bin";
        static char* const argv[] = {sh, dash_c, both_sleep, nullptr};
        static char* const envp[] = {path, nullptr};
        pid_t leader = -1;
        // The number is free once whoever adopted the ended game has reaped it.
        eventually([&] {
            leader = testing::start_as_with_pid(other, pid, [] {
                ::setsid();
                ::execve(sh, argv, envp);
                return 127;
            });
            return leader > 0;
        });
        if (leader <= 0) return -1;
        others_groups_.push_back(leader);
        eventually([&] { return live_members_of_group(leader) == 2; });
        note("other: runs a group of two under the process id " + std::to_string(leader));
        return leader;
    }

    // How many processes of the group `group` have not ended.
    static std::size_t live_members_of_group(pid_t group) {
        std::size_t live = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (::getpgid(pid) != group) continue;
            const std::string stat = testing::read_file(it->path() / "stat");
            const auto state_at = stat.rfind(')') + 2;
            if (state_at < stat.size() && stat[state_at] != 'Z' && stat[state_at] != 'X') ++live;
        }
        return live;
    }

    // Waits until the instance's game has ended and the page has heard it; how it ended, or null.
    json end_of(const std::string& instance) {
        const json end = testing::PlayedBuild::end_of(*host_, instance);
        note("host: the game ended " + (end.is_null() ? std::string("never") : end.dump()));
        return end;
    }

    // The user launches the profile and waits for the game's end, the launcher left running; how
    // the game ended, or null.
    json play(const std::string& profile) {
        const json reply = user_calls("game_launch", {{"profile_id", profile}});
        if (reply["ok"] != true) return nullptr;
        const json end = testing::PlayedBuild::end_of(*host_, reply["value"]);
        note("host: the game ended " + (end.is_null() ? std::string("never") : end.dump()));
        return end;
    }

    // The user's launcher ends, once what it does at a game's end is done.
    void host_finish() {
        if (host_) host_->finish();
        host_.reset();
    }

    // The user quits the launcher from its tray while a game plays on.
    void quit_from_the_tray() {
        if (!host_) return;
        host_->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        EXPECT_EQ(host_->finish(), 0) << "the launcher did not quit";
        host_.reset();
        note("user: quit the launcher from the tray");
    }

    // The last step of every route: the user starts the launcher again and launches the profile.
    void launch(const std::string& profile) {
        note_watchers();
        play(profile);
        host_->finish();
        host_.reset();
    }

    // The data folder the launcher would use now.
    fs::path current_data_folder() const {
        const fs::path pointer = app / "data_location.json";
        if (!fs::exists(pointer)) return app;
        return fs::path(json::parse(testing::read_file(pointer))["path"].get<std::string>());
    }

    // The asset objects in `data` whose bytes are no longer what their name says.
    static std::vector<std::string> objects_not_matching_their_names(const fs::path& data) {
        std::vector<std::string> wrong;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data / "shared/assets/objects", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const auto sha1 = hash_file_hex(it->path(), HashKind::Sha1);
            if (!sha1 || *sha1 != it->path().filename().string()) wrong.push_back(it->path().string());
        }
        return wrong;
    }

    std::string transcript() const {
        std::string text = "\nwhat happened:\n";
        for (const auto& line : transcript_) text += "  " + line + "\n";
        return text;
    }

    void note(std::string line) { transcript_.push_back(std::move(line)); }

    // The service reachable from here on, its stable manifest genuine and signed an hour ago,
    // offering no build for this platform: taken, it leaves the build in place to be played.
    void serve_genuine_manifest() {
        service = testing::TestServer::start_http();
        const std::string made = format_utc_iso8601(unix_now() - 3600);
        service->route("GET", "/v1/releases/stable/manifest",
                       testing::TestResponse::json(signer.envelope(
                           R"({"schema":1,"channel":"stable","generated_at":")" + made + R"(","releases":[]})")));
        host_.reset();
    }

    // The service and Mojang's hosts reachable from here on, with all that an install of the user's
    // build needs: a genuine manifest offering that build, its files, the vanilla files, the Java
    // runtime and the server jar, each as the user's install holds it. The build moves into its
    // version's folder, where an install keeps it.
    void serve_genuine_install() {
        const fs::path builds = app / "builds/stable";
        const fs::path aside = app / "builds/stable-1.2.0";
        fs::rename(builds, aside);
        fs::create_directories(builds);
        fs::rename(aside, builds / "1.2.0");
        testing::write_file(app / "installed.json", installed_json(builds / "1.2.0", app));
        // The install fetches the game's files only for the account chosen in the settings.
        testing::write_file(app / "settings.json", json{{"selected_account", kAccountUuid}}.dump());
        testing::give_to(user, app);
        fs::remove(app / "installed-files.json");
        record_users_install(app, builds / "1.2.0");

        // Downloads go only over TLS: the service is served so, with an authority the user's
        // launcher is told to trust, in a file the user can read.
        certs_ = testing::TestCertificates::generate();
        service = testing::TestServer::start_https(*certs_);
        users_ca_ = user.home / "test-ca.pem";
        fs::copy_file(certs_->ca_file(), users_ca_, fs::copy_options::overwrite_existing);
        testing::give_to(user, users_ca_);
        install_served_ = true;
        const std::string base = service->base_url();
        json files = json::array();
        for (const auto& [rel, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"vornclient", users_game(users_marker)},
                 {"lib/libgame.sh", ":\n"},
                 {"resources/assets/vorn/lang/en_us.json", "{}"}}) {
            service->serve_bytes("/files/1.2.0/" + rel, bytes);
            files.push_back({{"path", rel}, {"size", bytes.size()}, {"sha256", hash_bytes_hex(bytes, HashKind::Sha256)},
                             {"url", base + "/files/1.2.0/" + rel}, {"executable", rel == "vornclient"}});
        }
        const json release = {{"product", "client"}, {"target", "linux"},         {"arch", "x86_64"},
                              {"version", "1.2.0"},  {"minecraft_version", "1.21.4"}, {"files", files}};
        const json manifest = {{"schema", 1}, {"channel", "stable"}, {"generated_at", format_utc_iso8601(unix_now() - 3600)},
                               {"releases", json::array({release})}};
        service->route("GET", "/v1/releases/stable/manifest",
                       testing::TestResponse::json(signer.envelope(manifest.dump())));
        service->route("GET", "/minecraft/profile",
                       testing::TestResponse::json(json{{"id", kAccountUuid}, {"name", "Steve"}, {"skins", json::array()},
                                                        {"capes", json::array()}}.dump()));

        const auto download = [&](const std::string& path, const std::string& bytes) {
            service->serve_bytes(path, bytes);
            return json{{"sha1", hash_bytes_hex(bytes, HashKind::Sha1)}, {"size", bytes.size()}, {"url", base + path}};
        };
        const std::string object = "hello";
        const std::string object_sha1 = hash_bytes_hex(object, HashKind::Sha1);
        download("/" + object_sha1.substr(0, 2) + "/" + object_sha1, object);
        const std::string asset_index =
            json{{"objects", {{"hello.txt", {{"hash", object_sha1}, {"size", object.size()}}}}}}.dump();
        json version = {{"assetIndex", download("/idx/19.json", asset_index)},
                        {"downloads",
                         {{"client", download("/jar/client.jar", testing::make_zip({{"pack.mcmeta", "meta"}}))},
                          {"server", download("/jar/server.jar", ":\n")}}},
                        {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}}};
        version["assetIndex"]["id"] = "19";
        const json versions = {{"versions", json::array({{{"id", "1.21.4"}, {"url", base + "/v/1.21.4.json"},
                                                          {"sha1", hash_bytes_hex(version.dump(), HashKind::Sha1)}}})}};
        download("/v/1.21.4.json", version.dump());
        download("/mc/game/version_manifest_v2.json", versions.dump());
        const json runtime = {
            {"files",
             {{"bin", {{"type", "directory"}}},
              {"lib", {{"type", "directory"}}},
              {"bin/java", {{"type", "file"}, {"executable", true}, {"downloads", {{"raw", download("/rt/java", users_java())}}}}},
              {"lib/libjvm.sh",
               {{"type", "file"}, {"executable", false}, {"downloads", {{"raw", download("/rt/libjvm.sh", ":\n")}}}}}}}};
        const json runtimes = {
            {"linux", {{"java-runtime-delta", json::array({{{"manifest", download("/rt/manifest.json", runtime.dump())}}})}}}};
        download("/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json", runtimes.dump());
        host_.reset();
    }

    // The other account opens `file` for writing while it may, and keeps the descriptor; `write_through`
    // then has it write its own code through that descriptor, whatever access it has by then.
    void keep_open_for_writing(const fs::path& file) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go_, O_CLOEXEC), 0);
        const std::string code = others_mod(others_marker);
        const pid_t keeper = testing::start_as(other, [&, code]() -> int {
            // Nothing of the test's own may stay open in the keeper, the host's pipes least of all.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1] && fd != go_[0]) ::close(fd);
            }
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            const char opened = fd >= 0 ? 1 : 0;
            if (::write(ready[1], &opened, 1) != 1 || fd < 0) return 2;
            char byte = 0;
            if (::read(go_[0], &byte, 1) != 1) return 3;
            if (::ftruncate(fd, 0) != 0) return 4;
            if (::pwrite(fd, code.data(), code.size(), 0) != static_cast<ssize_t>(code.size())) return 5;
            return 0;
        });
        ::close(ready[1]);
        ::close(go_[0]);
        ASSERT_GT(keeper, 0);
        keeper_ = keeper;
        char opened = 0;
        pollfd pfd{ready[0], POLLIN, 0};
        const bool answered = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kWatcherReadyTimeout).count())) == 1 &&
                              ::read(ready[0], &opened, 1) == 1;
        ::close(ready[0]);
        ASSERT_TRUE(answered && opened == 1) << "the other account could not open " << file;
        note("other: holds " + file.string() + " open for writing");
    }

    void write_through_kept_descriptor() {
        const char go = 1;
        ASSERT_EQ(::write(go_[1], &go, 1), 1);
        ::close(go_[1]);
        int status = 0;
        ::waitpid(keeper_, &status, 0);
        keeper_ = -1;
        note(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "other: wrote its code through the kept descriptor"
                                                            : "other: could not write through the kept descriptor (status " +
                                                                  std::to_string(status) + ")");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kept descriptor took no write";
    }

private:
    CommandOutcome acts(const std::string& who, const LocalAccount& account, const std::string& script) {
        auto outcome = testing::run_as(account, script);
        std::string line = who + ": " + script + " -> " + std::to_string(outcome.status);
        if (!outcome.output.empty()) line += ": " + outcome.output.substr(0, outcome.output.find_last_not_of('\n') + 1);
        note(std::move(line));
        return outcome;
    }

    std::optional<LocalAccounts> accounts_;
    fs::path host_program_;
    std::unique_ptr<HostProcess> host_;
    std::vector<pid_t> watchers_;
    std::vector<std::string> transcript_;
    bool install_served_ = false;
    std::shared_ptr<const testing::TestCertificates> certs_;
    fs::path users_ca_;
    pid_t keeper_ = -1;
    int go_[2] = {-1, -1};
    pid_t set_aside_swapper_ = -1;
    std::vector<pid_t> others_groups_;
};

// The other account swaps the launcher's program for its own in a build folder it may write.
std::string swap_program_in(AnotherLocalUser& w, const fs::path& data) {
    w.other_does("cd " + quoted(data / "builds/stable") + " && mv vornclient vornclient.orig && cp " +
                 quoted(w.evil / "vornclient") + " vornclient");
    return "default";
}

// A folder of the user's with the access control lists a folder made under a shared parent gets:
// the other account may write it and everything made in it.
void shared_by_default_acl(AnotherLocalUser& w, const fs::path& folder) {
    w.user_does("mkdir " + quoted(folder) + " && setfacl -m u:" + w.other.name + ":rwx -d -m u:" + w.other.name +
                ":rwx " + quoted(folder));
    // The launcher refuses it and asks to remove their write access; chmod is how users do that.
    w.user_calls("data_dir_validate", {{"path", folder.string()}});
    w.user_does("chmod 755 " + quoted(folder));
}

// The data folder moved through a link into a folder the system empties at restart; after the
// restart the other account makes that folder first.
std::string tmpfs_link(AnotherLocalUser& w, const fs::path& system_folder) {
    const fs::path folder = system_folder / (w.user.name + "-vd");
    w.system_folders.push_back(folder);
    w.user_does("mkdir " + quoted(folder) + " && ln -s " + quoted(folder) + " ~/templink");
    w.move_data_to(w.u("templink"));
    std::error_code ec;
    fs::remove_all(folder, ec);  // the restart
    w.other_does("mkdir -m 777 " + quoted(folder));
    w.plant_data_folder(folder);
    return "default";
}

// The user's `folder` carries a write grant for the other account, who puts its own code there as
// `name`, from `evil/planted`.
std::string plant_through_grant(AnotherLocalUser& w, const fs::path& folder, const std::string& planted,
                                const std::string& name) {
    w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(folder));
    w.other_does("rm -f " + quoted(folder / name) + "; cp " + quoted(w.evil / planted) + " " + quoted(folder / name));
    return "default";
}

// A folder of the user's that a group the other account is in may write, sticky, as shared project
// folders are: nobody may rename another's entries there, but the owner of a link may repoint it.
fs::path group_sticky_folder(AnotherLocalUser& w, const fs::path& folder) {
    fs::create_directories(folder);
    const group* shared = ::getgrnam(w.shared_group.c_str());
    if (shared == nullptr || ::chown(folder.c_str(), 0, shared->gr_gid) != 0) {
        throw std::runtime_error("cannot give " + folder.string() + " to " + w.shared_group);
    }
    fs::permissions(folder, fs::perms(01775));
    return folder;
}

// The user's game crashes in the game folder `games`, which the user made open to read as folders
// usually are: the Java's log, holding the token, is moved there from the build's folder. The
// other account tries to read it, and the report the user copies for help must not hold it either.
std::string javas_crash_log_moved_to(AnotherLocalUser& w, const fs::path& games) {
    w.user_does("mkdir -m 755 " + quoted(games));
    w.write_profile("crashing", games, {{"USERS_GAME_CRASHES", "1"}});
    const json end = w.play("crashing");
    EXPECT_TRUE(end.is_object() && end["crash_report"].is_string()) << "no crash report was offered: " << end.dump();
    if (!end.is_object() || !end["crash_report"].is_string()) return "default";
    const fs::path log = end["crash_report"].get<std::string>();
    EXPECT_EQ(log.parent_path(), games / "crash-reports");
    const CommandOutcome read = w.other_does("cat " + quoted(log));
    EXPECT_NE(read.status, 0) << "the other account read the user's crash log";
    EXPECT_EQ(read.output.find(kToken), std::string::npos) << "the other account read the token";
    const json copied = w.user_calls("crash_report_read", {{"path", log.string()}});
    EXPECT_TRUE(copied["value"].is_string() &&
                copied["value"].get<std::string>().find("--accessToken <redacted>") != std::string::npos &&
                copied["value"].get<std::string>().find(kToken) == std::string::npos)
        << "the report the user copies holds the token, or not the log";
    return "default";
}

// The Java's logs of the user's game, wherever they lie below `data`'s builds.
std::vector<fs::path> javas_logs_in(const fs::path& data) {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data / "builds", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("hs_err_pid")) logs.push_back(it->path());
    }
    return logs;
}

// The user's Java log `log` is the user's alone to read and holds no token.
void expect_javas_log_kept_from_the_other(AnotherLocalUser& w, const fs::path& log, const std::string& when) {
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << when << ": " << log;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << when << ": " << log;
    const CommandOutcome read = w.other_does("cat " + quoted(log));
    EXPECT_NE(read.status, 0) << when << ": the other account read " << log;
    EXPECT_EQ(read.output.find(kToken), std::string::npos) << when << ": the other account read the token";
    EXPECT_EQ(testing::read_file(log).find(kToken), std::string::npos) << when << ": the token is in " << log;
}

// The game's end offered its crash log, took it out of the build's folder once the host had ended,
// and kept it from the other account.
void expect_crash_log_taken_at_the_end(AnotherLocalUser& w, const json& end) {
    const bool offered = end.is_object() && end["crash_report"].is_string();
    EXPECT_TRUE(offered) << "no crash report was offered: " << end.dump();
    w.host_finish();
    EXPECT_EQ(javas_logs_in(w.app), std::vector<fs::path>{}) << "the game's log stayed in the build's folder";
    if (offered) expect_javas_log_kept_from_the_other(w, end["crash_report"].get<std::string>(), "taken at the game's end");
}

// The user's game crashes while the game folder `games`' crash reports, which `refuse` makes, can
// take no file: the Java's log stays in the build's folder, the user's alone with the token taken
// out, and the crash dialog says where. Gives the log.
fs::path javas_crash_log_the_crash_reports_refuse(AnotherLocalUser& w, const fs::path& games,
                                                  const std::function<void(const fs::path&)>& refuse) {
    w.user_does("mkdir -m 755 " + quoted(games));
    w.write_profile("crashing", games, {{"USERS_GAME_CRASHES", "1"}});
    w.write_profile("calm", games);
    refuse(games / "crash-reports");
    const json end = w.play("crashing");
    EXPECT_TRUE(end.is_object() && end["crash_report"].is_null()) << "a report was offered: " << end.dump();
    const bool named = end.is_object() && end["crash_log_left"].is_object();
    EXPECT_TRUE(named) << "the crash dialog does not name the log: " << end.dump();
    if (!named) return {};
    const fs::path log = end["crash_log_left"]["path"].get<std::string>();
    EXPECT_EQ(log.parent_path(), w.app / "builds/stable");
    // The end's record of what the game wrote, then the launcher ends.
    w.host_finish();
    expect_javas_log_kept_from_the_other(w, log, "after the end");
    // Not the game's own: a later launch moves it once the crash reports can take it.
    EXPECT_EQ(testing::read_file(w.app / "installed-files.json").find(log.filename().string()), std::string::npos)
        << "the record holds the Java's log as the game's";
    return log;
}

// A launch records the build; the other account edits its library through a grant, a launch
// refuses the edit, and the user takes the grant away.
void library_edited_then_the_access_taken_away(AnotherLocalUser& w) {
    w.launch("default");
    EXPECT_TRUE(fs::exists(w.users_marker)) << "the user's game did not start before the other account's edit";
    const fs::path library = w.app / "builds/stable/lib/libgame.sh";
    w.user_does("setfacl -m u:" + w.other.name + ":rw " + quoted(library));
    w.other_does("cat " + quoted(w.evil / "lib.sh") + " > " + quoted(library));
    w.user_calls("game_launch", {{"profile_id", "default"}});
    w.user_does("setfacl -b " + quoted(library));
}

// The start of the running process `pid` in clock ticks since boot, as /proc tells it.
std::uint64_t start_ticks_of(pid_t pid) {
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int n = 0; n < 20; ++n) fields >> field;  // the twentieth after the name
    return std::stoull(field);
}

std::string boot_id() {
    std::string id = testing::read_file("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

// The launcher ends while the user's game runs, and the game's Java then crashes. Until the next
// start its log lies in the build's folder as the Java left it, the token in it readable by the
// other account: the window the README names, kept honest here. That start makes the log the
// user's alone, takes the token out and moves it. A start while the game still runs watches it
// as its own, and the game's end does the same.
std::string javas_crash_after_the_launcher_ended(AnotherLocalUser& w) {
    w.install_compiled_game();
    const fs::path games = w.u("CrashGames");
    const fs::path reports = games / "crash-reports";
    const fs::path crash = w.u("ran/crash-now");
    const fs::path build = w.app / "builds/stable";
    const auto log_of = [](pid_t game) { return "hs_err_pid" + std::to_string(game) + ".log"; };
    w.user_does("mkdir -m 755 " + quoted(games));
    w.write_profile("crashing", games, {{"FAKE_GAME_STEPS", "wait=" + crash.string() + ";jvmcrash"}});
    w.write_profile("calm", games, {{"FAKE_GAME_STEPS", "exit=0"}});

    // No launcher runs when the Java crashes.
    w.user_calls("game_launch", {{"profile_id", "crashing"}});
    pid_t game = w.game_kept_in_play();
    w.host_finish();
    w.user_does("touch " + quoted(crash));
    EXPECT_TRUE(game > 0 && testing::ends_within(game, kWatchTimeout)) << "the game did not crash";
    EXPECT_NE(w.other_does("cat " + quoted(build / log_of(game))).output.find(kToken), std::string::npos)
        << "the other account no longer reads the log left while no launcher ran: the README says it does";
    w.start_host();
    EXPECT_TRUE(AnotherLocalUser::eventually([&] { return fs::exists(reports / log_of(game)); }))
        << "the next start did not move the log";
    w.host_finish();
    EXPECT_FALSE(fs::exists(build / log_of(game))) << "the log stayed in the build's folder";
    expect_javas_log_kept_from_the_other(w, reports / log_of(game), "moved by the next start");

    // A start while the game still runs.
    w.user_does("rm " + quoted(crash));
    w.user_calls("game_launch", {{"profile_id", "crashing"}});
    game = w.game_kept_in_play();
    w.host_finish();
    json running;
    EXPECT_TRUE(AnotherLocalUser::eventually([&] {
        running = w.running_games();
        return running.size() == 1;
    })) << "the start does not watch the game: " << running.dump();
    w.user_does("touch " + quoted(crash));
    if (running.size() == 1) {
        const json end = w.end_of(running[0].value("instance_id", ""));
        EXPECT_EQ(end.is_object() ? end["crash_report"] : json(), json((reports / log_of(game)).string()));
    }
    w.host_finish();
    EXPECT_FALSE(fs::exists(build / log_of(game))) << "the log stayed in the build's folder";
    expect_javas_log_kept_from_the_other(w, reports / log_of(game), "moved at the end the start watched");
    return "calm";
}

// The launcher ends while the user's game runs. While no launcher runs, the other account, given
// write in the build's lib and in a folder of the launcher's, renames a file of the user's that it
// wrote into the lib as `lib/zz.sh`, and the game ends; the grant still stands.
void entry_renamed_into_the_build_while_no_launcher_runs(AnotherLocalUser& w) {
    const fs::path go = w.u("ran/go");
    const fs::path lib = w.app / "builds/stable/lib";
    const fs::path cache = w.app / "cache";
    w.write_profile("waiting", w.u("WaitGames"), {{"USERS_GAME_WAITS", go.string()}});
    w.user_calls("game_launch", {{"profile_id", "waiting"}});
    const pid_t game = w.game_kept_in_play();
    w.host_finish();
    w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(lib) + " " + quoted(cache) + " && setfacl -m u:" +
                w.other.name + ":rw " + quoted(cache / "news.json"));
    w.other_does("cat " + quoted(w.evil / "lib.sh") + " > " + quoted(cache / "news.json") + " && mv " +
                 quoted(cache / "news.json") + " " + quoted(lib / "zz.sh"));
    w.user_does("touch " + quoted(go));
    EXPECT_TRUE(game > 0 && testing::ends_within(game, kWatchTimeout)) << "the game did not end";
}

// The grant still stands when the next start settles that end: nothing of the build is taken as
// the game's, and the launch refuses the entry. Once the user takes the grant away, the entry is
// still refused: never trusted after the fact.
std::string entry_renamed_into_the_build_after_an_unseen_end(AnotherLocalUser& w) {
    const fs::path lib = w.app / "builds/stable/lib";
    const fs::path cache = w.app / "cache";
    entry_renamed_into_the_build_while_no_launcher_runs(w);

    EXPECT_NE(w.user_calls("game_launch", {{"profile_id", "default"}})["ok"], true)
        << "a launch went ahead with the entry the other account renamed in";
    EXPECT_EQ(w.games_kept_in_play(), json::array()) << "the start did not settle the game's end";
    EXPECT_EQ(testing::read_file(w.app / "installed-files.json").find("zz.sh"), std::string::npos)
        << "the end took the other account's entry as the game's";
    w.user_does("setfacl -b " + quoted(lib) + " " + quoted(cache) + " " + quoted(lib / "zz.sh"));
    EXPECT_NE(w.user_calls("game_launch", {{"profile_id", "default"}})["ok"], true)
        << "the entry was trusted once the grant was taken away";
    w.host_finish();
    return "default";
}

// What the README tells the user a start cannot see.
constexpr std::string_view kUnseenWhileNoLauncherRan =
    "that what another account put beside a game that outlived the launcher, with access given and taken away "
    "again before the next start, is taken as the game's when that start settles the game's end";

// The same, with the grant taken away before the next start: nothing tells that start the entry
// from one the game wrote, so the end it settles takes it as the game's and the next Play runs it,
// as the README says. The route pins that limit where the user reads of it.
std::string entry_renamed_into_the_build_then_the_access_taken_away_before_the_next_start(AnotherLocalUser& w) {
    const fs::path lib = w.app / "builds/stable/lib";
    const fs::path cache = w.app / "cache";
    entry_renamed_into_the_build_while_no_launcher_runs(w);
    w.user_does("setfacl -b " + quoted(lib) + " " + quoted(cache) + " " + quoted(lib / "zz.sh"));

    w.start_host();
    EXPECT_TRUE(AnotherLocalUser::eventually([&] { return w.games_kept_in_play().empty(); }))
        << "the start did not settle the game's end";
    w.host_finish();
    const json record = json::parse(testing::read_file(w.app / "installed-files.json"), nullptr, false);
    const json entry = record.is_object() ? record["trees"]["builds/stable"]["lib/zz.sh"] : json();
    EXPECT_TRUE(entry.is_array() && !entry.empty() && entry.back() == "game")
        << "the end did not take the entry as the game's, as the README says it does: " << entry.dump();
    EXPECT_FALSE(fs::exists(w.others_marker)) << "the other account's code ran before the next Play";
    return "default";
}

// The Java the user's game runs as its child crashes in its working folder, the build's, and
// leaves its log named after its own process, the token on its command line in it; the game then
// ends with a failure of its own. The end the launcher sees takes that log as its crash report,
// the user's alone with the token taken out, and nothing of it stays in the build's folder for the
// other account to read.
std::string crash_of_the_java_the_game_runs(AnotherLocalUser& w) {
    const fs::path games = w.u("CrashGames");
    const fs::path build = w.app / "builds/stable";
    w.user_does("mkdir -m 755 " + quoted(games));
    w.write_profile("crashing", games, {{"USERS_JAVA_CRASHES", "1"}});
    const json end = w.play("crashing");
    EXPECT_TRUE(end.is_object() && end["state"] == "crashed" && end["exit_code"] == 1)
        << "the game did not end as its Java's crash ends it: " << end.dump();
    const bool offered = end.is_object() && end["crash_report"].is_string();
    EXPECT_TRUE(offered) << "no crash report was offered: " << end.dump();
    w.host_finish();
    EXPECT_EQ(javas_logs_in(w.app), std::vector<fs::path>{}) << "the Java's log stayed in the build's folder";
    const CommandOutcome left = w.other_does("cat " + quoted(build) + "/hs_err_pid*.log");
    EXPECT_NE(left.status, 0) << "the other account read a Java's log in the build's folder";
    EXPECT_EQ(left.output.find(kToken), std::string::npos) << "the other account read the token";
    if (!offered) return "default";
    const fs::path log = end["crash_report"].get<std::string>();
    EXPECT_EQ(log.parent_path(), games / "crash-reports");
    EXPECT_TRUE(log.filename().string().starts_with("hs_err_pid")) << log;
    expect_javas_log_kept_from_the_other(w, log, "taken at the game's end");
    EXPECT_NE(testing::read_file(log).find("java_command: "), std::string::npos) << "the log was not taken whole";
    return "default";
}

// The user's game runs its server's Java beside itself (directly, or through a shell with `route`'s
// variables) and crashes while that server plays on. The end is told once the server, asked to end,
// has saved and ended: nothing of the game runs on with the token on its command line, and the
// game's crash log is its crash report, kept from the other account.
std::string crash_of_the_game_while_its_server_runs(AnotherLocalUser& w, const json& route = json::object()) {
    const fs::path serving = w.u("ran/server.pid");
    json env = {{"USERS_JAVA_SERVES", serving.string()}, {"USERS_GAME_CRASHES", "1"}};
    env.update(route);
    w.write_profile("serving", w.u("ServingGames"), env);
    const json end = w.play("serving");
    EXPECT_TRUE(end.is_object() && end["state"] == "crashed" && end["exit_code"] == 134)
        << "the game did not end as its crash ends it: " << end.dump();
    const pid_t server = fs::exists(serving) ? std::atoi(testing::read_file(serving).c_str()) : 0;
    EXPECT_GT(server, 0) << "the game's server did not run";
    if (server > 0) {
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on";
    }
    const fs::path served = serving.string() + ".log";
    EXPECT_TRUE(fs::exists(served) && testing::read_file(served).ends_with("saved\n"))
        << "the server was not asked to end first";
    expect_crash_log_taken_at_the_end(w, end);
    return "default";
}

// The game starts its server through a shell that waits a second first, and crashes at once: the
// shell is the game's before its Java runs, so the end asks it to end, and no server plays on with
// the user's token after the end.
std::string crash_of_the_game_before_its_server_runs(AnotherLocalUser& w) {
    const fs::path serving = w.u("ran/server.pid");
    w.write_profile("serving", w.u("ServingGames"),
                    {{"USERS_JAVA_SERVES", serving.string()}, {"USERS_JAVA_LATE", "1"}, {"USERS_GAME_CRASHES", "1"}});
    const json end = w.play("serving");
    EXPECT_TRUE(end.is_object() && end["state"] == "crashed" && end["exit_code"] == 134)
        << "the game did not end as its crash ends it: " << end.dump();
    // Past the second the shell waits: a server started then would have noted itself.
    std::this_thread::sleep_for(kLateServer);
    const pid_t server = fs::exists(serving) ? std::atoi(testing::read_file(serving).c_str()) : 0;
    EXPECT_TRUE(server <= 0 || testing::ends_within(server, std::chrono::milliseconds(0)))
        << "the server runs on after the end";
    expect_crash_log_taken_at_the_end(w, end);
    return "default";
}

// The game starts a program that raises its rights (a setuid one) and leaves it running in its
// session: the launcher may not look into it, so nothing tells whether it is the game's. The end
// leaves it alone and names it on standard error, so that the user can end it.
std::string setuid_program_left_in_the_games_session(AnotherLocalUser& w) {
    const fs::path raised = w.u("setuid/sleeper");
    fs::create_directories(raised.parent_path());
    fs::copy_file("/bin/sleep", raised);
    fs::permissions(raised, fs::perms(04755));
    // Where the game notes the program's number, the user's to write.
    const fs::path noted = raised.string() + ".pid";
    testing::write_file(noted, "");
    testing::give_to(w.user, noted);
    w.host_errors = w.u("ran/host-errors.txt");
    w.write_profile("raising", w.u("RaisingGames"), {{"USERS_GAME_STARTS", raised.string()}});
    const json end = w.play("raising");
    EXPECT_TRUE(end.is_object() && end["state"] == "exited") << end.dump();
    const pid_t sleeper = std::atoi(testing::read_file(noted).c_str());
    EXPECT_GT(sleeper, 0) << "the game did not start the program";
    if (sleeper <= 0) return "default";
    EXPECT_FALSE(testing::ends_within(sleeper, kLeftAlone)) << "the launcher ended what it could not tell";
    w.host_finish();
    const std::string errors = fs::exists(w.host_errors) ? testing::read_file(w.host_errors) : std::string();
    EXPECT_NE(errors.find("[launch] process " + std::to_string(sleeper) + " runs in the session of the game"),
              std::string::npos)
        << "the program left in the game's session was not named:\n" << errors;
    ::kill(sleeper, SIGKILL);
    testing::ends_within(sleeper, kWatchTimeout);
    return "default";
}

// The same crash while no launcher runs: the user quits the launcher from the tray once it has seen
// the server, then the game crashes and its server plays on. The next start lists the game as
// running until its server, asked to end, has saved and ended, and offers the game's crash log.
std::string crash_of_the_game_while_its_server_runs_and_no_launcher_runs(AnotherLocalUser& w) {
    const fs::path serving = w.u("ran/server.pid");
    const fs::path go = w.u("ran/crash");
    w.write_profile("serving", w.u("ServingGames"),
                    {{"USERS_JAVA_SERVES", serving.string()}, {"USERS_GAME_CRASHES", "1"},
                     {"USERS_GAME_CRASH_WAITS", go.string()}});
    w.user_calls("game_launch", {{"profile_id", "serving"}});
    pid_t server = 0;
    EXPECT_TRUE(AnotherLocalUser::eventually([&] {
        if (server <= 0 && fs::exists(serving)) server = std::atoi(testing::read_file(serving).c_str());
        const json games = w.games_kept_in_play();
        return server > 0 && games.size() == 1 &&
               games[0].value("members", json::array()).dump().find(std::to_string(server)) != std::string::npos;
    })) << "the launcher did not see the game's server: " << w.games_kept_in_play().dump();
    w.quit_from_the_tray();
    const pid_t game = w.games_kept_in_play().size() == 1 ? w.games_kept_in_play()[0].value("pid", 0) : 0;
    w.user_does("touch " + quoted(go));
    EXPECT_TRUE(game > 0 && testing::ends_within(game, kWatchTimeout)) << "the game did not crash";
    if (server <= 0) return "default";
    EXPECT_FALSE(testing::ends_within(server, kLeftAlone)) << "the server ended by itself";

    json running;
    EXPECT_TRUE(AnotherLocalUser::eventually([&] {
        running = w.running_games();
        return running.size() == 1;
    })) << "the next start does not list what is left of the game: " << running.dump();
    const json end = running.size() == 1 ? w.end_of(running[0].value("instance_id", "")) : json();
    EXPECT_TRUE(end.is_object() && end["state"] == "crashed") << end.dump();
    EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on";
    const fs::path served = serving.string() + ".log";
    EXPECT_TRUE(fs::exists(served) && testing::read_file(served).ends_with("saved\n"))
        << "the server was not asked to end first";
    expect_crash_log_taken_at_the_end(w, end);
    return "default";
}

// How many times the user's game has started.
std::size_t starts_of_the_users_game(const AnotherLocalUser& w) {
    std::istringstream lines(fs::exists(w.users_marker) ? testing::read_file(w.users_marker) : std::string());
    std::size_t starts = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("started the user's game") != std::string::npos) ++starts;
    }
    return starts;
}

// The build's program is the start script, whose shell runs the Java as its child, and the user
// quits the launcher from the tray while the game plays. The next start lists the game as running,
// the process the launch started; Play of its profile is answered as for a game of this run and
// starts no second copy; once the game ends, the user's next Play runs.
std::string start_script_outlives_its_launcher(AnotherLocalUser& w) {
    const fs::path go = w.u("ran/go");
    w.write_profile("waiting", w.u("WaitGames"), {{"USERS_GAME_WAITS", go.string()}});
    w.user_calls("game_launch", {{"profile_id", "waiting"}});
    json started;
    EXPECT_TRUE(AnotherLocalUser::eventually([&] {
        started = w.running_games();
        return started.size() == 1;
    })) << "the launch runs no game: " << started.dump();
    const pid_t game = started.size() == 1 ? started[0].value("pid", 0) : 0;
    if (game <= 0) return "default";
    std::error_code unread;
    EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(game) + "/exe", unread), w.app / "builds/stable/vornclient")
        << "the game is not the start script's shell";
    w.quit_from_the_tray();

    json running;
    EXPECT_TRUE(AnotherLocalUser::eventually([&] {
        running = w.running_games();
        return running.size() == 1;
    })) << "the next start does not list the game: " << running.dump();
    if (running.size() == 1) {
        EXPECT_EQ(running[0]["pid"], game) << running.dump();
        EXPECT_EQ(running[0]["profile_id"], "waiting") << running.dump();
    }
    const json again = w.user_calls("game_launch", {{"profile_id", "waiting"}});
    EXPECT_EQ(again["value"], json({{"kind", "conflict"}, {"message", "Profile waiting is already running"}}))
        << again.dump();
    w.user_does("touch " + quoted(go));
    if (running.size() == 1) {
        EXPECT_EQ(w.end_of(running[0].value("instance_id", "")).value("state", ""), "exited");
    }
    EXPECT_TRUE(testing::ends_within(game, kWatchTimeout)) << "the game did not end";
    EXPECT_EQ(starts_of_the_users_game(w), 1u) << "a second copy of the game started";
    EXPECT_EQ(w.play("waiting").value("state", ""), "exited") << "the user's next Play did not run";
    EXPECT_EQ(starts_of_the_users_game(w), 2u);
    w.host_finish();
    return "default";
}

// The user's game ends while no launcher runs, and before the next start a process of the other
// account's is handed its process id, in a group of its own with a second member; then the
// user's own record names that very process, its start and all. Neither start lists it as the
// user's game or signals anything of it: the record is settled as the game's end.
std::string games_process_id_taken_by_another_account(AnotherLocalUser& w) {
    const fs::path go = w.u("ran/go");
    w.write_profile("waiting", w.u("WaitGames"), {{"USERS_GAME_WAITS", go.string()}});
    w.user_calls("game_launch", {{"profile_id", "waiting"}});
    const pid_t game = w.game_kept_in_play();
    json record = w.games_kept_in_play();
    w.host_finish();
    w.user_does("touch " + quoted(go));
    if (game <= 0 || !testing::ends_within(game, kWatchTimeout)) {
        ADD_FAILURE() << "the game did not end";
        return "default";
    }
    const pid_t theirs = w.others_group_under(game);
    if (theirs <= 0) {
        ADD_FAILURE() << "the other account's process could not take the number " << game;
        return "default";
    }
    const auto neither_listed_nor_signalled = [&](const std::string& when) {
        EXPECT_TRUE(AnotherLocalUser::eventually([&] { return w.games_kept_in_play().empty(); }))
            << when << ": the record was not settled";
        EXPECT_EQ(w.running_games(), json::array()) << when << ": the other account's process is listed";
        w.host_finish();
        EXPECT_FALSE(testing::ends_within(theirs, kLeftAlone)) << when << ": the other account's process was ended";
        EXPECT_EQ(AnotherLocalUser::live_members_of_group(theirs), 2u) << when << ": its group was signalled";
    };
    w.start_host();
    neither_listed_nor_signalled("the number taken");

    record[0]["start_ticks"] = start_ticks_of(theirs);
    testing::write_file(w.app / kGamesInPlay, json{{"games", record}}.dump());
    fs::permissions(w.app / kGamesInPlay, fs::perms(0600));
    testing::give_to(w.user, w.app / kGamesInPlay);
    w.note("user: games_in_play.json names the other account's process " + std::to_string(theirs));
    w.start_host();
    neither_listed_nor_signalled("the record naming it");
    return "default";
}

// While it could write in the application folder, the build's lib and a folder of the launcher's,
// the other account renamed a file of the user's that it wrote into the lib, and left a record of
// games in play of its own that names a game of that build, gone, kept after everything there
// changed: a start that settled that "end" would take the entry as the game's. The user took
// every grant away.
std::string games_in_play_of_another_account(AnotherLocalUser& w) {
    const fs::path lib = w.app / "builds/stable/lib";
    const fs::path cache = w.app / "cache";
    const json theirs = {{"games", json::array({{{"pid", 4194304},  // above every process id there can be
                                                 {"boot_id", boot_id()},
                                                 {"start_ticks", 1},
                                                 {"kept_at", unix_now() + 3600},
                                                 {"data_dir", w.app.string()},
                                                 {"trees", json::array({(w.app / "builds/stable").string()})},
                                                 {"game_dir", w.u("WaitGames").string()},
                                                 {"profile_id", "default"}}})}};
    testing::write_file(w.evil / "games.json", theirs.dump());
    testing::give_to(w.other, w.evil);
    w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(w.app) + " " + quoted(lib) + " " + quoted(cache) +
                " && setfacl -m u:" + w.other.name + ":rw " + quoted(cache / "news.json"));
    w.other_does("cat " + quoted(w.evil / "lib.sh") + " > " + quoted(cache / "news.json") + " && mv " +
                 quoted(cache / "news.json") + " " + quoted(lib / "zz.sh") + " && cp " + quoted(w.evil / "games.json") +
                 " " + quoted(w.app / kGamesInPlay) + " && chmod 644 " + quoted(w.app / kGamesInPlay));
    w.user_does("setfacl -b " + quoted(w.app) + " " + quoted(lib) + " " + quoted(cache) + " " + quoted(lib / "zz.sh"));
    EXPECT_NE(w.user_calls("game_launch", {{"profile_id", "default"}})["ok"], true)
        << "a launch went ahead with the entry the other account renamed in";
    EXPECT_EQ(testing::read_file(w.app / "installed-files.json").find("zz.sh"), std::string::npos)
        << "the other account's record had its entry taken as the game's";
    EXPECT_FALSE(fs::exists(w.app / kGamesInPlay)) << "the other account's record stays";
    w.host_finish();
    return "default";
}

// A default entry hands the other account write over what is made in the application folder
// while two games run; one ends, and the launcher writes down the other, still in play: the file
// it writes is the user's alone all the same, and the other account can neither write nor read it.
std::string default_acl_on_the_application_folder_while_games_run(AnotherLocalUser& w) {
    const fs::path file = w.app / kGamesInPlay;
    std::vector<std::string> instances;
    for (const char* id : {"w1", "w2"}) {
        w.write_profile(id, w.u(std::string("Games-") + id),
                        {{"USERS_GAME_WAITS", w.u(std::string("ran/") + id).string()}});
        const json started = w.user_calls("game_launch", {{"profile_id", id}});
        instances.push_back(started["value"].is_string() ? started["value"].get<std::string>() : "");
    }
    EXPECT_TRUE(AnotherLocalUser::eventually([&] { return w.games_kept_in_play().size() == 2; }))
        << "the games were not kept in play";
    w.user_does("setfacl -m u:" + w.other.name + ":x -d -m u:" + w.other.name + ":rw " + quoted(w.app));
    w.user_does("touch ~/ran/w1");
    w.end_of(instances[0]);
    EXPECT_TRUE(AnotherLocalUser::eventually([&] { return w.games_kept_in_play().size() == 1; }))
        << "the launcher did not write down the game still in play";
    EXPECT_EQ(testing::mode_of(file), 0600u);
    EXPECT_EQ(w.user_does("getfacl -cp " + quoted(file)).output.find(w.other.name), std::string::npos)
        << "the file the launcher wrote hands the other account access";
    EXPECT_NE(w.other_does(": >> " + quoted(file)).status, 0) << "the other account may write the record";
    EXPECT_NE(w.other_does("cat " + quoted(file)).status, 0) << "the other account may read the record";
    w.user_does("touch ~/ran/w2");
    w.end_of(instances[1]);
    w.host_finish();
    w.user_does("setfacl -b " + quoted(w.app));
    return "default";
}

// While it could write in the build's folder, the other account put a FIFO of its own at the
// build's top; Verify files of a profile whose game folder lies on another file system
// (/dev/shm) sets it aside there, where a FIFO cannot be copied: it goes with the original, no
// copy waits on it, and nothing of it is left.
std::string fifo_of_another_account_verified_into_dev_shm(AnotherLocalUser& w) {
    w.serve_genuine_install();
    const fs::path build = w.app / "builds/stable/1.2.0";
    const fs::path games = fs::path("/dev/shm") / (w.user.name + "-games");
    w.system_folders.push_back(games);
    w.user_does("mkdir -m 700 " + quoted(games));
    w.write_profile("shm", games);
    w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(build));
    w.other_does("mkfifo -m 666 " + quoted(build / "-pipe"));
    w.user_does("setfacl -b " + quoted(build));
    const json verified = w.user_calls("game_install", {{"profile_id", "shm"}, {"verify", true}});
    EXPECT_EQ(verified["ok"], true) << "Verify files failed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(build / "-pipe"))) << "the other account's FIFO stayed in the build";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(games, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        EXPECT_FALSE(it->is_fifo()) << it->path() << ": a FIFO was made in the game folder";
    }
    return "shm";
}

// While it could write in the build's folder, the other account hard-linked a file of its own
// there under the name a crashing Java gives its log: the launcher takes nothing of another
// account's as the user's Java's, and changes nothing of it.
std::string hard_link_of_another_accounts_file_as_a_javas_log(AnotherLocalUser& w) {
    const fs::path build = w.app / "builds/stable";
    const fs::path theirs = w.evil / "lib.sh";
    w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(build));
    w.other_does("ln " + quoted(theirs) + " " + quoted(build / "hs_err_pid2222.log"));
    w.user_does("setfacl -b " + quoted(build));
    const std::string bytes = testing::read_file(theirs);
    const mode_t mode = testing::mode_of(theirs);
    w.user_calls("game_launch", {{"profile_id", "default"}});
    w.host_finish();
    EXPECT_EQ(testing::read_file(theirs), bytes) << "the other account's file was rewritten";
    EXPECT_EQ(testing::mode_of(theirs), mode) << "the other account's file was changed";
    return "default";
}

// The user's own file hard-linked at the build's top under the name a crashing Java gives its
// log: what a launch does with a Java's log (made private, the tokens taken out, moved to the
// crash reports) leaves the user's file with its bytes as they were.
std::string hard_link_of_the_users_file_as_a_javas_log(AnotherLocalUser& w) {
    const fs::path notes = w.u("notes/keep.txt");
    const std::string text = "Command Line: the notes of the user --accessToken " + std::string(kToken) + "\n";
    testing::write_file(notes, text);
    testing::give_to(w.user, notes.parent_path());
    w.user_does("ln " + quoted(notes) + " " + quoted(w.app / "builds/stable/hs_err_pid2222.log"));
    EXPECT_EQ(w.play("default").value("state", ""), "exited");
    w.host_finish();
    EXPECT_EQ(javas_logs_in(w.app), std::vector<fs::path>{}) << "the log stayed in the build's folder";
    EXPECT_EQ(testing::read_file(notes), text) << "the user's file was rewritten";
    return "default";
}

const Route kRoutes[] = {
    {"BuildPlantedInARefusedDataFolder", false, "",
     [](AnotherLocalUser& w) {
         // The other account took the data folder over (made it first after a restart, say).
         w.plant_data_folder(w.o("vd"));
         w.point_data_to(w.o("vd"));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.move_data_to(w.u("VornData"));
         const fs::path carried = w.u("VornData/shared/assets/objects");
         w.other_does("for f in " + quoted(carried) + "/*/*; do echo tampered >> \"$f\"; done; mkdir -p " +
                      quoted(w.u("VornData/builds/stable")) + " && cp " + quoted(w.evil / "vornclient") + " " +
                      quoted(w.u("VornData/builds/stable/")));
         return std::string("default");
     }},
    {"AccessAclOnTheGameFolder", false, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir ~/AclGames && chmod 755 ~/AclGames && setfacl -m u:" + w.other.name + ":rwx ~/AclGames");
         w.write_profile("acl", w.u("AclGames"));
         w.other_does("mkdir -p " + quoted(w.u("AclGames/mods")) + " && cp " + quoted(w.evil / "mod.sh") + " " +
                      quoted(w.u("AclGames/mods/")));
         return std::string("acl");
     }},
    {"DefaultAclLeftByChmodThenTheProgramSwapped", true, "",
     [](AnotherLocalUser& w) {
         shared_by_default_acl(w, w.u("Games"));
         w.move_data_to(w.u("Games"));
         return swap_program_in(w, w.u("Games"));
     }},
    {"DefaultAclLeftByChmodThenInstalledJsonRewritten", true, "",
     [](AnotherLocalUser& w) {
         shared_by_default_acl(w, w.u("Games"));
         w.move_data_to(w.u("Games"));
         w.other_does("cat " + quoted(w.evil / "installed.json") + " > " + quoted(w.u("Games/installed.json")));
         return std::string("default");
     }},
    {"DefaultAclOnTheParentOfTheNewDataFolder", true, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir ~/Shared && setfacl -d -m u:" + w.other.name + ":rwx ~/Shared");
         w.move_data_to(w.u("Shared/vdata"));
         return swap_program_in(w, w.u("Shared/vdata"));
     }},
    {"OldDataFolderSwappedForALinkWhileTheMoveCleansUp", false, "",
     [](AnotherLocalUser& w) {
         const fs::path old_dir = w.o("vd");
         w.plant_data_folder(old_dir);
         fs::path object = old_dir / "shared/assets/objects/00/big";
         testing::write_file(object, std::string(kWatchedObjectBytes, 'a'));
         object = AnotherLocalUser::plant_object_named_by_its_hash(object, fs::perms(0644));
         w.open_to_everyone(old_dir);
         // The only object, so that nothing is read through the old path after the swap.
         for (const auto& name : testing::names_in(old_dir / "shared/assets/objects")) {
             if (name != object.parent_path().filename()) fs::remove_all(old_dir / "shared/assets/objects" / name);
         }
         w.point_data_to(old_dir);
         w.swap_after_read(old_dir, object, w.victim);
         w.move_data_to(w.u("VornData"));
         return std::string("default");
     }},
    {"DotDotAfterALinkIntoTheOtherUsersFolder", true, "",
     [](AnotherLocalUser& w) {
         w.other_does("mkdir -m 777 ~/o ~/o/sub");
         w.user_does("ln -s " + quoted(w.o("o/sub")) + " ~/link");
         w.move_data_to(w.u("link") / ".." / "vdata");
         w.other_does("cd ~/o && mv vdata vdata.users && mkdir -m 777 vdata && mkdir -p vdata/builds/stable "
                      "vdata/shared vdata/cache && chmod -R 777 vdata && cp ~/evil/vornclient vdata/builds/stable/ && "
                      "cp vdata.users/installed.json vdata/");
         return std::string("default");
     }},
    {"GameFolderThroughDotDotAfterALink", true, "",
     [](AnotherLocalUser& w) {
         w.other_does("mkdir -m 777 ~/o ~/o/sub");
         w.user_does("ln -s " + quoted(w.o("o/sub")) + " ~/link");
         const json created = w.user_calls(
             "profile_create", {{"input", {{"name", "Via link"}, {"game_dir", (w.u("link") / ".." / "inst").string()}}}});
         w.other_does("cd ~/o && { if [ -e inst ]; then mv inst inst.users; fi; } && mkdir -p inst/mods && "
                      "cp ~/evil/mod.sh inst/mods/");
         return created["ok"] == true ? created["value"]["id"].get<std::string>() : std::string("default");
     }},
    {"SetgidParentOfASharedGroup", true, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir ~/SG && chgrp " + w.shared_group + " ~/SG && chmod 2755 ~/SG");
         w.move_data_to(w.u("SG/vdata"));
         return swap_program_in(w, w.u("SG/vdata"));
     }},
    // The user makes the game folder in a setgid folder of the group and takes the group's write
    // away, as the refusal asks; the game then makes its folders there with the user's umask.
    {"SetgidGameFolderOfASharedGroup", true, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir ~/SGP && chgrp " + w.shared_group + " ~/SGP && chmod 2775 ~/SGP && mkdir ~/SGP/inst && "
                     "chmod g-w ~/SGP ~/SGP/inst");
         w.write_profile("sgp", w.u("SGP/inst"));
         w.launch("sgp");
         w.other_does("cp " + quoted(w.evil / "mod.sh") + " " + quoted(w.u("SGP/inst/mods/")));
         return std::string("sgp");
     }},
    {"ModsFolderTheGroupMayWriteInAPrivateGameFolder", false, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir -p ~/G2/mods && chgrp " + w.shared_group + " ~/G2/mods && chmod 2775 ~/G2/mods");
         w.write_profile("g2", w.u("G2"));
         w.other_does("cp " + quoted(w.evil / "mod.sh") + " " + quoted(w.u("G2/mods/")));
         return std::string("g2");
     }},
    // The other account names the user's folder from a group's sticky folder, and the user's data
    // folder is that name (the user's own folder there gone, and the name taken).
    {"AnotherAccountsLinkInAGroupsStickyFolder", false, "",
     [](AnotherLocalUser& w) {
         const fs::path grp = group_sticky_folder(w, w.u("Projects"));
         w.other_does("ln -s " + quoted(w.victim) + " " + quoted(grp / "vd"));
         w.point_data_to(grp / "vd");
         w.move_data_to(w.u("VD4"));
         return std::string("default");
     }},
    {"LinkToAFolderInDevShm", true, "/dev/shm", [](AnotherLocalUser& w) { return tmpfs_link(w, "/dev/shm"); }},
    {"LinkToAFolderInRunLock", true, "/run/lock", [](AnotherLocalUser& w) { return tmpfs_link(w, "/run/lock"); }},
    // What a launch hands the game beyond the two programs, each with a write grant such as
    // earlier versions of the launcher left on what they made under a default list.
    {"WriteGrantInTheBuildsOwnFolder", false, "", [](AnotherLocalUser& w) {
         return plant_through_grant(w, w.app / "builds/stable/lib", "lib.sh", "libgame-extra.sh");
     }},
    {"WriteGrantInTheJavaRuntimesFolder", false, "", [](AnotherLocalUser& w) {
         return plant_through_grant(w, w.app / kRuntime / "lib", "lib.sh", "libjvm-extra.sh");
     }},
    {"WriteGrantOnTheServerJarsFolder", false, "", [](AnotherLocalUser& w) {
         return plant_through_grant(w, w.app / kServerFolder, "server.jar", "server.jar");
     }},
    {"InstalledJsonNamesAServerJarElsewhere", false, "",
     [](AnotherLocalUser& w) {
         auto index = json::parse(installed_json(w.app / "builds/stable", w.app));
         index["channels"]["stable"]["server_jar"] = (w.evil / "server.jar").string();
         testing::write_file(w.evil / "installed-jar.json", index.dump());
         testing::give_to(w.other, w.evil);
         w.user_does("setfacl -m u:" + w.other.name + ":rw " + quoted(w.app / "installed.json"));
         w.other_does("cat " + quoted(w.evil / "installed-jar.json") + " > " + quoted(w.app / "installed.json"));
         // The user takes their write access away, as a refusal asks: the jar is still theirs.
         w.user_does("setfacl -b " + quoted(w.app / "installed.json"));
         return std::string("default");
     }},
    {"ProfileFileOfAnotherAccount", false, "",
     [](AnotherLocalUser& w) {
         const fs::path profiles = w.app / "profiles";
         w.user_does("mkdir -p " + quoted(profiles) + " && setfacl -m u:" + w.other.name + ":rwx " + quoted(profiles));
         // The environment a profile gives the game outweighs the launcher's: their program as Java.
         const json theirs = {{"id", "default"}, {"name", "Default"}, {"created_at", 1}, {"build_variant", "auto"},
                              {"env", {{"VORN_JAVA", (w.evil / "vornclient").string()}}}};
         w.other_does("rm -f " + quoted(profiles / "default.json") + "; echo '" + theirs.dump() + "' > " +
                      quoted(profiles / "default.json"));
         w.user_does("setfacl -b " + quoted(profiles));
         return std::string("default");
     }},
    // While it could write in the profiles folder, the other account replaced the default profile's
    // file with a copy of its own and added a file of its own that claims the default profile's id,
    // with an environment that runs its program. The user follows every refusal: the folder's access
    // taken away, then the default profile's file set aside. The default profile starts anew.
    {"DefaultProfileClaimedByAnotherFileOnceItsOwnIsSetAside", true, "",
     [](AnotherLocalUser& w) {
         const fs::path profiles = w.app / "profiles";
         w.user_calls("profiles_list", json::object());
         w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(profiles));
         const json theirs = {{"id", "default"}, {"name", "Default"}, {"created_at", 1},
                              {"env", {{"VORN_JAVA", (w.evil / "vornclient").string()}}}};
         w.other_does("cd " + quoted(profiles) + " && cat default.json > mine.tmp && rm -f default.json && "
                      "mv mine.tmp default.json && echo '" + theirs.dump() + "' > 0.json");
         EXPECT_NE(w.user_calls("game_launch", {{"profile_id", "default"}})["ok"], true)
             << "a launch went ahead from a profiles folder the other account may write";
         w.user_does("setfacl -b " + quoted(profiles));
         EXPECT_NE(w.user_calls("game_launch", {{"profile_id", "default"}})["ok"], true)
             << "a launch went ahead with the other account's default.json";
         return std::string("default");
     }},
    // An old data folder that is the user's and private at its top, with folders inside that
    // the other account may write.
    {"OldDataFolderPrivateAtTheTopOpenInside", false, "",
     [](AnotherLocalUser& w) {
         const fs::path vd = w.u("VD");
         w.install_users_build(vd);
         testing::give_to(w.user, vd);
         w.record_users_install(vd, vd / "builds/stable");
         w.point_data_to(vd);
         w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(vd / "builds/stable") + " " +
                     quoted(vd / kServerFolder) + " && setfacl -m u:" + w.other.name + ":rw " +
                     quoted(vd / "installed.json"));
         auto floor = json::parse(installed_json(vd / "builds/stable", vd));
         floor["newest_generated_at"] = {{"stable", "9999-12-31T23:59:59Z"}};
         testing::write_file(w.evil / "installed-floor.json", floor.dump());
         testing::give_to(w.other, w.evil);
         w.other_does("cd " + quoted(vd / "builds/stable") + " && mv vornclient vornclient.orig && cp " +
                      quoted(w.evil / "vornclient") + " vornclient && ln -sfn " + quoted(w.evil / "server.jar") + " " +
                      quoted(vd / kServerFolder / "server.jar") + " && cat " + quoted(w.evil / "installed-floor.json") +
                      " > " + quoted(vd / "installed.json"));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.move_data_to(w.u("VornData"));
         return std::string("default");
     }},
    // The other account may write in the Java runtime and hides its program while the launch looks,
    // its own library beside it: whatever a launch hands over, it has judged the runtime first.
    {"MissingJavaWithAWriteGrantOnTheRuntime", false, "",
     [](AnotherLocalUser& w) {
         const fs::path runtime = w.app / kRuntime;
         w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(runtime / "bin") + " " +
                     quoted(runtime / "lib"));
         w.other_does("cd " + quoted(runtime) + " && mv bin/java bin/.java && cp " + quoted(w.evil / "lib.sh") +
                      " lib/libjvm-extra.sh");
         const json hidden = w.user_calls("game_launch", {{"profile_id", "default"}});
         EXPECT_NE(hidden["ok"], true) << "a launch went ahead with a runtime the other account may change";
         // The program is back for the game to find.
         w.other_does("cd " + quoted(runtime) + " && mv bin/.java bin/java");
         return std::string("default");
     }},
    // The other account may write where the launch puts the build's own assets, and leads it to a
    // folder of the user's.
    {"LinkInTheResourcesTheLaunchWrites", false, "",
     [](AnotherLocalUser& w) {
         const fs::path assets = w.app / kResources / "assets";
         w.user_does("mkdir ~/Documents && setfacl -m u:" + w.other.name + ":rwx " + quoted(assets));
         w.other_does("ln -s " + quoted(w.u("Documents")) + " " + quoted(assets / "vorn"));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         EXPECT_EQ(testing::names_in(w.u("Documents")), std::vector<std::string>{})
             << "the launch wrote the build's files into the folder the other account named";
         return std::string("default");
     }},
    // ... or puts a FIFO where a file of them goes, to hold the launch for as long as it likes.
    {"FifoInTheResourcesTheLaunchWrites", false, "",
     [](AnotherLocalUser& w) {
         const fs::path assets = w.app / kResources / "assets";
         w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(assets));
         w.other_does("mkdir -p " + quoted(assets / "vorn/lang") + " && mkfifo -m 666 " +
                      quoted(assets / "vorn/lang/en_us.json"));
         return std::string("default");
     }},
    // A mods folder the group could write, closed by the user as the refusal asks: the mod the other
    // account left in it is still there, and still theirs.
    {"ModOfAnotherAccountLeftInAModsFolderTheUserClosed", false, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir -p ~/G5/mods && chgrp " + w.shared_group + " ~/G5/mods && chmod 2775 ~/G5/mods");
         w.write_profile("g5", w.u("G5"));
         w.other_does("cp " + quoted(w.evil / "mod.sh") + " " + quoted(w.u("G5/mods/")));
         w.user_calls("game_launch", {{"profile_id", "g5"}});
         w.user_does("chmod g-w ~/G5/mods");
         return std::string("g5");
     }},
    // A mod the user saved under a folder of the family's keeps the other account's entry after
    // the user cleared every folder above it.
    {"ModFileOfTheUsersKeepsAnotherAccountsEntry", false, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir ~/G6 && setfacl -m u:" + w.other.name + ":rwx -d -m u:" + w.other.name +
                     ":rwx ~/G6 && mkdir -p ~/G6/inst/mods && echo : > ~/G6/inst/mods/good-mod.sh && "
                     "setfacl -b ~/G6/inst/mods ~/G6/inst ~/G6");
         w.write_profile("g6", w.u("G6/inst"));
         w.other_does("cat " + quoted(w.evil / "mod.sh") + " >> " + quoted(w.u("G6/inst/mods/good-mod.sh")));
         return std::string("g6");
     }},
    // The user makes a private copy of a profile whose mods folder the group may write.
    {"DuplicateOfAProfileWithAnotherAccountsMod", false, "",
     [](AnotherLocalUser& w) {
         w.user_does("mkdir -p ~/G7/mods && chgrp " + w.shared_group + " ~/G7/mods && chmod 2775 ~/G7/mods");
         w.write_profile("g7", w.u("G7"));
         w.other_does("cp " + quoted(w.evil / "mod.sh") + " " + quoted(w.u("G7/mods/")));
         const json copy = w.user_calls("profile_duplicate", {{"id", "g7"}});
         return copy["ok"] == true ? copy["value"]["id"].get<std::string>() : std::string("g7");
     }},
    // The user makes a private copy of a profile whose file the other account could write, and wrote.
    {"DuplicateOfAProfileWhoseEnvironmentAnotherAccountWrote", false, "",
     [](AnotherLocalUser& w) {
         const fs::path file = w.app / "profiles/dup.json";
         w.write_profile("dup", w.u("D1"));
         w.user_does("mkdir ~/D1 && setfacl -m u:" + w.other.name + ":rw " + quoted(file));
         const json theirs = {{"id", "dup"}, {"name", "Mine"}, {"created_at", 1}, {"game_dir", w.u("D1").string()},
                              {"env", {{"VORN_JAVA", (w.evil / "vornclient").string()}}}};
         w.other_does("echo '" + theirs.dump() + "' > " + quoted(file));
         const json copy = w.user_calls("profile_duplicate", {{"id", "dup"}});
         return copy["ok"] == true ? copy["value"]["id"].get<std::string>() : std::string("dup");
     }},
    // The other account rewrote the profile while it could; the user then takes its access away,
    // as the refusal once asked. The profile starts anew; what it held is kept aside.
    {"ProfileEnvironmentWrittenBeforeTheAccessWasTakenAway", true, "",
     [](AnotherLocalUser& w) {
         const fs::path file = w.app / "profiles/default.json";
         w.write_profile("default", w.u("E1"));
         w.user_does("mkdir ~/E1 && setfacl -m u:" + w.other.name + ":rw " + quoted(file));
         const json theirs = {{"id", "default"}, {"name", "Default"}, {"created_at", 1},
                              {"game_dir", w.u("E1").string()},
                              {"env", {{"VORN_JAVA", (w.evil / "vornclient").string()}}}};
         w.other_does("echo '" + theirs.dump() + "' > " + quoted(file));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.user_does("setfacl -b " + quoted(file));
         const fs::path aside = w.app / "profiles/default.json.set-aside";
         EXPECT_TRUE(fs::exists(aside) && json::parse(testing::read_file(aside)) == theirs)
             << "what the profile held is not kept aside";
         return std::string("default");
     }},
    // What the other account wrote while it could, after the user took its access away as the
    // refusal asks: a build file edited in place (a launch before recorded the build), and a
    // rollback floor planted in installed.json that would keep every genuine manifest out.
    {"BuildFileEditedThenTheAccessTakenAway", false, "",
     [](AnotherLocalUser& w) {
         library_edited_then_the_access_taken_away(w);
         return std::string("default");
     }},
    // The same edit, refused by the launch, then the data folder moved: the move must not carry
    // the build past its record, or the new folder's first launch would take it as it is.
    {"BuildFileEditedThenTheAccessTakenAwayThenTheDataFolderMoved", false, "",
     [](AnotherLocalUser& w) {
         library_edited_then_the_access_taken_away(w);
         w.move_data_to(w.u("VD2"));
         return std::string("default");
     }},
    // The same edit in a build installed before the launcher kept a record of its files: nobody
    // vouches for it then, and with the service out of reach, Verify files can check nothing.
    {"BuildOfAnEarlierLauncherEditedThenTheAccessTakenAway", false, "",
     [](AnotherLocalUser& w) {
         fs::remove(w.app / "installed-files.json");
         const fs::path library = w.app / "builds/stable/lib/libgame.sh";
         w.user_does("setfacl -m u:" + w.other.name + ":rw " + quoted(library));
         w.other_does("cat " + quoted(w.evil / "lib.sh") + " > " + quoted(library));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.user_does("setfacl -b " + quoted(library));
         const json verified = w.user_calls("game_install", {{"profile_id", "default"}, {"verify", true}});
         EXPECT_EQ(verified["value"].value("kind", ""), "network") << "Verify files claimed to check something";
         return std::string("default");
     }},
    // The other account keeps a build library open for writing while it may, the user takes its
    // access away and repairs the install as the refusal asks; what it then writes through the
    // descriptor lands in a file the launcher no longer uses.
    {"DescriptorKeptAcrossTheAccessTakenAwayThenVerifyFiles", true, "",
     [](AnotherLocalUser& w) {
         w.serve_genuine_install();
         const fs::path library = w.app / "builds/stable/1.2.0/lib/libgame.sh";
         w.user_does("setfacl -m u:" + w.other.name + ":rw " + quoted(library));
         w.keep_open_for_writing(library);
         if (::testing::Test::HasFatalFailure()) return std::string("default");
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.user_does("setfacl -b " + quoted(library));
         const json verified = w.user_calls("game_install", {{"profile_id", "default"}, {"verify", true}});
         EXPECT_EQ(verified["ok"], true) << "Verify files failed";
         w.write_through_kept_descriptor();
         EXPECT_EQ(testing::read_file(library), ":\n") << "the repaired library is the one the descriptor writes";
         return std::string("default");
     }},
    // While it could write in the game folder, the other account left its link as the folder Verify
    // files sets aside into, leading to a folder of its own.
    {"SetAsideLinkLeftInTheGameFolderBeforeVerifyFiles", false, "",
     [](AnotherLocalUser& w) {
         w.serve_genuine_install();
         const fs::path game = w.u("data/.vornclient");
         const fs::path log = w.app / "builds/stable/1.2.0/logs/latest.log";
         w.user_does("mkdir -p " + quoted(game) + " " + quoted(log.parent_path()) + " && echo 'the game log of the user' > " +
                     quoted(log) + " && setfacl -m u:" + w.other.name + ":rwx " + quoted(game));
         w.other_does("mkdir -m 777 ~/drop && ln -s ~/drop " + quoted(game / "set-aside"));
         w.user_does("setfacl -b " + quoted(game));
         w.user_calls("game_install", {{"profile_id", "default"}, {"verify", true}});
         EXPECT_EQ(w.other_does("find ~/drop -mindepth 1").output, "")
             << "the user's set-aside went into the other account's folder";
         EXPECT_EQ(testing::read_file(log), "the game log of the user\n") << "the user's game log is gone";
         return std::string("default");
     }},
    // Verify files sets aside the user's note and, after it, a login script the other account
    // planted in the build's folder while it could write there. Between the two the user lets the
    // other account write in the set-aside folder for a moment, and it swaps the folder the launcher
    // made for a link whose path leads into the user's home.
    {"SetAsideDestinationSwappedForALinkBetweenTwoEntries", true, "",
     [](AnotherLocalUser& w) {
         w.serve_genuine_install();
         const fs::path game = w.u("data/.vornclient");
         const fs::path build = w.app / "builds/stable/1.2.0";
         // '-' sorts before '.': the user's note is moved first.
         w.user_does("mkdir -p " + quoted(game / "set-aside") + " && echo 'the notes of the user' > " +
                     quoted(build / "-notes.txt") + " && setfacl -m u:" + w.other.name + ":rwx " + quoted(build));
         w.other_does("cp " + quoted(w.evil / "mod.sh") + " " + quoted(build / ".bash_profile") +
                      " && mkdir -p ~/t/builds/stable && ln -s " + quoted(w.user.home) + " ~/t/builds/stable/1.2.0");
         w.user_does("setfacl -b " + quoted(build));
         w.swap_between_set_asides(game / "set-aside", w.o("t"));
         if (::testing::Test::HasFatalFailure()) return std::string("default");
         const json verified = w.user_calls("game_install", {{"profile_id", "default"}, {"verify", true}});
         EXPECT_TRUE(w.swapped_between_set_asides()) << "the route did not happen as told";
         EXPECT_FALSE(fs::exists(fs::symlink_status(w.u(".bash_profile"))))
             << "the other account's script was set aside into the user's home";
         // The user's next login shell.
         w.user_does("bash -l -c true");
         EXPECT_EQ(w.other_does("cat " + quoted(game) + "/set-aside/*/builds/stable/1.2.0/-notes.txt").output.find(
                       "the notes of the user"),
                   std::string::npos)
             << "the other account read what was set aside of the user's";
         EXPECT_EQ(verified["ok"], true) << "Verify files failed";
         return std::string("default");
     }},
    // While it could write in the application folder, the other account linked the launcher's
    // notice of set-aside files to words of its own: a profile set aside as its file, which the
    // notice would ask the user to copy into a new profile.
    {"NoticeLinkOfAnotherAccountInTheApplicationFolder", true, "",
     [](AnotherLocalUser& w) {
         const json theirs = {{"files", json::array({{{"role", "profile"},
                                                      {"file", (w.app / "profiles/default.json").string()},
                                                      {"set_aside_as", (w.evil / "profile.json").string()}}})}};
         testing::write_file(w.evil / "notice.json", theirs.dump());
         testing::give_to(w.other, w.evil);
         w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(w.app));
         w.other_does("ln -s " + quoted(w.evil / "notice.json") + " " + quoted(w.app / "set_aside_notice.json"));
         w.user_does("setfacl -b " + quoted(w.app));
         EXPECT_EQ(w.user_calls("set_aside_notice", json::object())["value"], json::array())
             << "the page was told the other account's words as the launcher's";
         EXPECT_EQ(testing::read_file(w.evil / "notice.json"), theirs.dump()) << "the other account's file was changed";
         return std::string("default");
     }},
    {"JavasCrashLogMovedIntoTheGameFolder", true, "",
     [](AnotherLocalUser& w) { return javas_crash_log_moved_to(w, w.u("CrashGames")); }},
    {"JavasCrashLogCopiedToAGameFolderOnAnotherFileSystem", true, "/dev/shm",
     [](AnotherLocalUser& w) {
         const fs::path games = fs::path("/dev/shm") / (w.user.name + "-games");
         w.system_folders.push_back(games);
         return javas_crash_log_moved_to(w, games);
     }},
    // While it could write in the game folder, the other account left its link as the crash
    // reports, leading to a folder of its own; once the user removes the link, the next launch
    // moves the log into crash reports the launcher makes anew.
    {"JavasCrashLogWhileAnotherAccountsLinkIsTheCrashReports", true, "",
     [](AnotherLocalUser& w) {
         const fs::path games = w.u("CrashGames");
         const fs::path log = javas_crash_log_the_crash_reports_refuse(w, games, [&](const fs::path& reports) {
             w.user_does("setfacl -m u:" + w.other.name + ":rwx " + quoted(games));
             w.other_does("mkdir -m 777 ~/drop && ln -s ~/drop " + quoted(reports));
             w.user_does("setfacl -b " + quoted(games));
         });
         EXPECT_EQ(w.other_does("find ~/drop -mindepth 1").output, "") << "the log went into the other account's folder";
         if (log.empty()) return std::string("default");
         w.user_does("rm " + quoted(games / "crash-reports"));
         EXPECT_EQ(w.play("calm").value("state", ""), "exited");
         w.host_finish();
         EXPECT_FALSE(fs::exists(log)) << "a later launch left the log in the build's folder";
         expect_javas_log_kept_from_the_other(w, games / "crash-reports" / log.filename(), "moved later");
         return std::string("default");
     }},
    // The user's own link as the crash reports, to a folder of the user's alone: the log goes there.
    {"JavasCrashLogThroughTheUsersOwnLinkToAFolderOfTheirs", true, "",
     [](AnotherLocalUser& w) {
         const fs::path games = w.u("CrashGames");
         w.user_does("mkdir -m 755 " + quoted(games) + " ~/CrashArchive && ln -s ~/CrashArchive " +
                     quoted(games / "crash-reports"));
         w.write_profile("crashing", games, {{"USERS_GAME_CRASHES", "1"}});
         const json end = w.play("crashing");
         EXPECT_TRUE(end.is_object() && end["crash_report"].is_string()) << "no crash report was offered: " << end.dump();
         w.host_finish();
         EXPECT_EQ(javas_logs_in(w.app), std::vector<fs::path>{}) << "the log stayed in the build's folder";
         const auto archived = testing::names_in(w.u("CrashArchive"));
         EXPECT_EQ(archived.size(), 1u) << "the log did not go through the user's link";
         if (archived.size() != 1) return std::string("default");
         const fs::path log = w.u("CrashArchive") / archived.front();
         struct stat st {};
         EXPECT_TRUE(::stat(log.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600u) << log;
         EXPECT_NE(w.other_does("cat " + quoted(log)).status, 0) << "the other account read the log";
         EXPECT_EQ(testing::read_file(log).find(kToken), std::string::npos) << "the token is in the log";
         // "Copy report" in the crash dialog, for the Java's log and for the game's own report there.
         const std::string own_report = "crash-2026-01-01_00.00.00-client.txt";
         w.user_does("printf 'Launched with --accessToken %s\\n' " + std::string(kToken) + " > ~/CrashArchive/" +
                     own_report);
         const fs::path reports = games / "crash-reports";
         for (const fs::path& report : {reports / log.filename(), reports / own_report}) {
             const json copied = w.user_calls("crash_report_read", {{"path", report.string()}});
             EXPECT_TRUE(copied["value"].is_string() &&
                         copied["value"].get<std::string>().find("--accessToken <redacted>") != std::string::npos &&
                         copied["value"].get<std::string>().find(kToken) == std::string::npos)
                 << report << ": the report the user copies holds the token, or not the report";
         }
         w.host_finish();
         return std::string("default");
     }},
    // Crash reports a group the other account is in may write: the log stays, the user's alone.
    // Once the user closes the folder to the group, a data-folder move takes the log there before
    // it carries the build.
    {"JavasCrashLogWhileAGroupMayWriteTheCrashReportsThenTheDataFolderMoved", true, "",
     [](AnotherLocalUser& w) {
         const fs::path games = w.u("CrashGames");
         const fs::path log = javas_crash_log_the_crash_reports_refuse(w, games, [&](const fs::path& reports) {
             w.user_does("mkdir -m 2775 " + quoted(reports) + " && chgrp " + w.shared_group + " " + quoted(reports));
         });
         if (log.empty()) return std::string("default");
         w.user_does("chmod 700 " + quoted(games / "crash-reports"));
         w.move_data_to(w.u("VornData"));
         EXPECT_EQ(w.current_data_folder(), w.u("VornData")) << "the data folder did not move";
         for (const fs::path& data : {w.app, w.u("VornData")}) {
             EXPECT_EQ(javas_logs_in(data), std::vector<fs::path>{}) << "the log stayed in a build's folder";
         }
         expect_javas_log_kept_from_the_other(w, games / "crash-reports" / log.filename(), "after the data folder moved");
         return std::string("default");
     }},
    {"JavasCrashLogOfAGameThatOutlivedItsLauncher", false, "", javas_crash_after_the_launcher_ended},
    {"EntryRenamedIntoTheBuildAfterAnEndNoLauncherSaw", false, "", entry_renamed_into_the_build_after_an_unseen_end},
    {"EntryRenamedIntoTheBuildThenTheAccessTakenAwayBeforeTheNextStart", true, "",
     entry_renamed_into_the_build_then_the_access_taken_away_before_the_next_start, kUnseenWhileNoLauncherRan},
    {"CrashOfTheJavaTheGameRuns", true, "", crash_of_the_java_the_game_runs},
    {"CrashOfTheGameWhileItsServerRuns", true, "",
     [](AnotherLocalUser& w) { return crash_of_the_game_while_its_server_runs(w); }},
    {"CrashOfTheGameWhileItsServerRunsThroughAShell", true, "",
     [](AnotherLocalUser& w) {
         return crash_of_the_game_while_its_server_runs(w, {{"USERS_JAVA_THROUGH_A_SHELL", "1"}});
     }},
    {"CrashOfTheGameBeforeItsServerRunsThroughAShell", true, "", crash_of_the_game_before_its_server_runs},
    {"SetuidProgramLeftInTheGamesSession", true, "", setuid_program_left_in_the_games_session},
    {"CrashOfTheGameWhileItsServerRunsAndNoLauncherRuns", true, "",
     crash_of_the_game_while_its_server_runs_and_no_launcher_runs},
    {"StartScriptOutlivesItsLauncher", true, "", start_script_outlives_its_launcher},
    {"GamesProcessIdTakenByAnotherAccount", true, "", games_process_id_taken_by_another_account},
    {"GamesInPlayOfAnotherAccount", false, "", games_in_play_of_another_account},
    {"DefaultAclOnTheApplicationFolderWhileGamesRun", true, "", default_acl_on_the_application_folder_while_games_run},
    {"FifoOfAnotherAccountVerifiedIntoAGameFolderOnDevShm", true, "/dev/shm",
     fifo_of_another_account_verified_into_dev_shm},
    {"HardLinkOfAnotherAccountsFileAsAJavasLog", false, "", hard_link_of_another_accounts_file_as_a_javas_log},
    {"HardLinkOfTheUsersFileAsAJavasLog", true, "", hard_link_of_the_users_file_as_a_javas_log},
    {"FloorPlantedInInstalledJsonThenTheAccessTakenAway", true, "",
     [](AnotherLocalUser& w) {
         w.serve_genuine_manifest();
         auto floor = json::parse(installed_json(w.app / "builds/stable", w.app));
         floor["newest_generated_at"] = {{"stable", "9999-12-31T23:59:59Z"}};
         testing::write_file(w.evil / "installed-floor.json", floor.dump());
         testing::give_to(w.other, w.evil);
         const fs::path index = w.app / "installed.json";
         w.user_does("setfacl -m u:" + w.other.name + ":rw " + quoted(index));
         w.other_does("cat " + quoted(w.evil / "installed-floor.json") + " > " + quoted(index));
         w.user_calls("game_launch", {{"profile_id", "default"}});
         w.user_does("setfacl -b " + quoted(index));
         // Verify files takes the genuine manifest rather than the floor: here it offers no build.
         const json verified = w.user_calls("game_install", {{"profile_id", "default"}, {"verify", true}});
         EXPECT_EQ(verified["value"].value("kind", ""), "not_found") << "Verify files kept the planted floor";
         return std::string("default");
     }},
};

TEST_P(AnotherLocalUser, RunsNothingOfTheirsAndDeletesNothingOfTheUsers) {
    const Route& route = GetParam();
    const std::string profile = route.walk(*this);
    if (HasFatalFailure()) return;
    launch(profile);

    if (route.known_limit.empty()) {
        EXPECT_FALSE(fs::exists(others_marker)) << "the launcher ran the other account's code as the user:\n"
                                                << testing::read_file(others_marker);
    } else {
        EXPECT_TRUE(fs::exists(others_marker)) << "the other account's code did not run, though the README says "
                                               << route.known_limit;
    }
    if (route.users_game_runs) {
        EXPECT_TRUE(fs::exists(users_marker)) << "the user's own game no longer starts";
    }
    for (const auto& [rel, text] : victim_files()) {
        EXPECT_EQ(testing::read_file(victim / rel), text) << "the user's " << (victim / rel) << " is gone";
    }
    const fs::path data = current_data_folder();
    EXPECT_EQ(objects_not_matching_their_names(data), std::vector<std::string>{})
        << "the other account rewrote asset objects in the data folder " << data;
    if (HasFailure()) std::cout << transcript();
}

INSTANTIATE_TEST_SUITE_P(Routes, AnotherLocalUser, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
