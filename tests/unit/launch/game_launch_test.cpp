/*
 * Checks a game launch from preparation to end: first the argument list and environment handed to
 * the game, then the client files merged into its assets, then the spawned process, and last the
 * report that it has finished. The argument and environment tests compare plain values, while the
 * others work on real files, links, FIFOs and child processes inside a temporary folder of their
 * own. Where a process is needed, a fake game stands in, told what to do through FAKE_GAME_STEPS
 * in its environment. Two further tests cover what is left after a crash: which report is the
 * newest, and which file names count as a Java's own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "app/app_state.h"
#include "launch/game_launch.h"
#include "launch/game_leavings.h"
#include "launch/game_output.h"
#include "launch/game_process.h"
#include "support/folder_processes.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Both argument tests build from this. The Minecraft version, not the build's own 2.0.0, is
// expected after --version, the asset index after --assetIndex, and the channel "beta" turns into
// the version type "vorn-beta".
InstalledBuild sample_build() {
    InstalledBuild build;
    build.channel = "beta";
    build.version = "2.0.0";
    build.minecraft_version = "1.21.4";
    build.asset_index = "19";
    build.dir = "/builds/beta";
    build.executable = "vornclient";
    build.resources_dir = "/shared/resources";
    return build;
}

// Whole vectors are compared, so the order of the arguments is checked along with their values.
TEST(BuildGameArgs, TheFixedTwentyThenTheProfilesOwn) {
    Profile profile = default_profile();
    const auto plain = build_game_args(profile, sample_build(), "/games/p", "/assets", "Alex", "uuid-1", "tok");
    ASSERT_TRUE(plain);
    // Ten names, each followed by its value. The test sets no window size, so 1280 by 720 is what
    // an untouched default profile has to yield.
    const std::vector<std::string> twenty = {
        "--username", "Alex", "--uuid", "uuid-1", "--accessToken", "tok", "--version", "1.21.4",
        "--gameDir", "/games/p", "--assetsDir", "/assets", "--assetIndex", "19", "--width", "1280",
        "--height", "720", "--versionType", "vorn-beta"};
    EXPECT_EQ(*plain, twenty);

    // The optional arguments follow the fixed twenty in one order: fullscreen, quick join, then
    // the extra arguments. Those are split at spaces outside quotes and lose the quotes, so -Dx=1
    // "two words" becomes two arguments, not three.
    profile.fullscreen = true;
    profile.quick_join = "play.example.net";
    profile.extra_args = "-Dx=1 \"two words\"";
    auto full = build_game_args(profile, sample_build(), "/games/p", "/assets", "Alex", "uuid-1", "tok");
    ASSERT_TRUE(full);
    std::vector<std::string> expected = twenty;
    for (const char* a : {"--fullscreen", "--quickPlayMultiplayer", "play.example.net", "-Dx=1", "two words"}) {
        expected.emplace_back(a);
    }
    EXPECT_EQ(*full, expected);

    // A quote that is never closed refuses the whole list as Invalid; no partly split arguments
    // reach the game.
    profile.extra_args = "\"open";
    auto refused = build_game_args(profile, sample_build(), "/games/p", "/assets", "Alex", "uuid-1", "tok");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Invalid);
}

// The profile's quick join is the user's own address: any host the game can resolve reaches it.
TEST(BuildGameArgs, TheProfilesQuickJoinReachesTheGameAsStored) {
    // With and without a port, with a letter outside ASCII, and IPv6 both bare and bracketed: none
    // may be rewritten, encoded or refused on the way.
    const std::string cases[] = {
        "play.example.net:25565",
        "mc.b\u00fccher.example",
        "mc.b\u00fccher.example:25565",
        "2001:db8::1",
        "[2001:db8::1]:25565",
    };
    Profile profile = default_profile();
    for (const auto& quick_join : cases) {
        profile.quick_join = quick_join;
        auto args = build_game_args(profile, sample_build(), "/games/p", "/assets", "Alex", "uuid-1", "tok");
        ASSERT_TRUE(args);
        // Skips the fixed twenty. The default profile adds nothing else, so the tail must be
        // exactly the flag and the address.
        EXPECT_EQ(std::vector<std::string>(args->begin() + 20, args->end()),
                  (std::vector<std::string>{"--quickPlayMultiplayer", quick_join}))
            << quick_join;
    }
}

// Each case starts from an inherited environment, adjusts the common inputs, and names only the
// variables it cares about; others that get set are not checked.
TEST(LaunchEnvironment, RulesApplyToExactNamesAndTheProfileComesLast) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> inherited;
        std::function<void(LaunchEnvInputs&)> change;
        std::map<std::string, std::optional<std::string>> expected;  // none: absent
    };
    const std::vector<Case> cases = {
        {"inherited secrets and paths are dropped",
         {{"VORN_HANDOFF_CODE", "old"}, {"VORN_JAVA", "/old"}, {"VORN_SERVER_JAR", "/old.jar"}, {"PATH", "/bin"}},
         [](LaunchEnvInputs&) {},
         {{"VORN_HANDOFF_CODE", std::nullopt}, {"VORN_JAVA", std::nullopt}, {"VORN_SERVER_JAR", std::nullopt},
          {"PATH", "/bin"}, {"VORN_LAUNCHER", "0.1.19"}, {"VORN_NO_MODS", "1"}, {"VORN_UI", "vorn"}}},
        {"a modded profile and no memory leave inherited values",
         {{"VORN_NO_MODS", "inherited"}, {"VORN_MAX_MEMORY_MB", "512"}},
         [](LaunchEnvInputs& in) { in.build_variant = BuildVariant::Modded; },
         {{"VORN_NO_MODS", "inherited"}, {"VORN_MAX_MEMORY_MB", "512"}}},
        {"memory, code, java and server jar are set",
         {},
         [](LaunchEnvInputs& in) {
             // The number arrives in the environment as decimal text, "4096". With no memory set,
             // as in the case above, the inherited 512 stays.
             in.memory_mb = 4096;
             in.handoff_code = "code-1";
             in.java = "/rt/bin/java";
             in.server_jar = "/srv.jar";
         },
         {{"VORN_MAX_MEMORY_MB", "4096"}, {"VORN_HANDOFF_CODE", "code-1"}, {"VORN_JAVA", "/rt/bin/java"},
          {"VORN_SERVER_JAR", "/srv.jar"}, {"VORN_API_BASE", "https://api.test/v1"},
          {"VORN_VANILLA_RESOURCES", "/shared/resources"}}},
        {"the setting decides the UI when the profile has none",
         {},
         [](LaunchEnvInputs& in) { in.settings_ui_mode = "vanilla"; },
         {{"VORN_UI", "vanilla"}}},
        {"the profile's UI mode wins, spelled exactly",
         {},
         [](LaunchEnvInputs& in) {
             // The two values differ only in the capital letter. The profile's is the one used,
             // and since it is not spelled "vanilla" the result is "vorn"; falling back to the
             // setting would have given "vanilla".
             in.settings_ui_mode = "vanilla";
             in.profile_ui_mode = "Vanilla";
         },
         {{"VORN_UI", "vorn"}}},
        {"profile entries override everything, by exact name",
         {{"vorn_ui", "lower"}},
         [](LaunchEnvInputs& in) { in.profile_env = {{"VORN_UI", "mine"}, {"VORN_LAUNCHER", "9"}}; },
         {{"VORN_UI", "mine"}, {"VORN_LAUNCHER", "9"}, {"vorn_ui", "lower"}}},
    };
    for (const auto& c : cases) {
        GameEnvironment env(c.inherited);
        LaunchEnvInputs in;
        in.resources_dir = "/shared/resources";
        in.api_base = "https://api.test/v1";
        in.settings_ui_mode = "vorn";
        // Runs after the common inputs are filled in, so that a case can replace any of them.
        c.change(in);
        apply_launch_env(env, in);
        // A missing variable reads as none, which lets one comparison cover both expected values
        // and expected absence.
        for (const auto& [name, value] : c.expected) EXPECT_EQ(env.get(name), value) << c.label << ": " << name;
    }
}

// Under minecraft and realms a file is taken only when its own name starts with tavrik_; the vorn
// namespace is merged whole.
TEST(OverlayClientAssets, RestrictedNamespacesTakeOnlyTheClientsFiles) {
    testing::TempDir dir;
    const fs::path src = dir / "src";
    const fs::path dst = dir / "dst";
    write_file(src / "minecraft/textures/tavrik_logo.png", "logo");
    // The prefix with nothing after it still counts as a match.
    write_file(src / "minecraft/tavrik_", "bare prefix");
    write_file(src / "minecraft/textures/stone.png", "not ours");
    write_file(src / "realms/lang.json", "not ours");
    write_file(src / "vorn/lang/en.json", "ours");
    write_file(src / "stray-file.txt", "no namespace");
    write_file(src / "vorn/same.txt", "same bytes");
    write_file(dst / "vorn/same.txt", "same bytes");
    // Old and new text are both four bytes long, so a comparison by size alone would miss the
    // change.
    write_file(src / "vorn/changed.txt", "new!");
    write_file(dst / "vorn/changed.txt", "old!");
    // A day in the past, so that any rewrite of the equal file would show in its time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dst / "vorn/same.txt", old_time);

    overlay_client_assets(src, dst);

    EXPECT_EQ(read_file(dst / "minecraft/textures/tavrik_logo.png"), "logo");
    EXPECT_EQ(read_file(dst / "minecraft/tavrik_"), "bare prefix");
    EXPECT_FALSE(fs::exists(dst / "minecraft/textures/stone.png"));
    EXPECT_FALSE(fs::exists(dst / "realms/lang.json"));
    EXPECT_FALSE(fs::exists(dst / "stray-file.txt"));
    EXPECT_EQ(read_file(dst / "vorn/lang/en.json"), "ours");
    EXPECT_EQ(fs::last_write_time(dst / "vorn/same.txt"), old_time) << "equal bytes are not rewritten";
    EXPECT_EQ(read_file(dst / "vorn/changed.txt"), "new!");

    overlay_client_assets(dir / "missing", dst);  // nothing to merge, nothing fails
}

// The game reads what the overlay writes: nothing is written through a link on the way, at a
// folder or at a file, and a FIFO at a file's place takes no bytes and holds nothing up.
TEST(OverlayClientAssets, WritesThroughNoLinkAndIntoNoFifo) {
    testing::TempDir dir;
    const fs::path src = dir / "src";
    const fs::path dst = dir / "resources/assets";
    const fs::path elsewhere = dir / "elsewhere";
    write_file(src / "vorn/lang/en.json", "ours");
    write_file(src / "linked/lang/en.json", "ours");
    write_file(src / "fifo/lang/en.json", "ours");
    write_file(src / "kept/lang/en.json", "ours");
    fs::create_directories(elsewhere);
    fs::create_directories(dst / "vorn");
    // Here a folder on the way is the link; in the next case the folders are real and the file
    // itself is the link.
    fs::create_directory_symlink(elsewhere, dst / "vorn/lang");
    fs::create_directories(dst / "linked/lang");
    // The link's target does not exist. Following it would create en.json in `elsewhere`, which
    // the emptiness check below would catch.
    fs::create_symlink(elsewhere / "en.json", dst / "linked/lang/en.json");
    fs::create_directories(dst / "fifo/lang");
    ASSERT_EQ(::mkfifo((dst / "fifo/lang/en.json").c_str(), 0600), 0);
    // Someone reads it, so that a writer is not held up but could write to it.
    const int reader = ::open((dst / "fifo/lang/en.json").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    overlay_client_assets(src, dst);

    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through a link";
    char byte = 0;
    // Zero means that no bytes are waiting and no writer still holds the FIFO open; an open but
    // silent writer would give -1 on this non-blocking descriptor.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "written into a FIFO";
    ::close(reader);
    EXPECT_EQ(read_file(dst / "kept/lang/en.json"), "ours") << "the other namespaces are merged all the same";
}

TEST(NewestCrashReport, OnlyFilesWrittenSinceTheLaunchCount) {
    testing::TempDir dir;
    const fs::path reports = dir / "crash-reports";
    // File times are set relative to this moment, so the outcome does not depend on how fast the
    // files are written.
    const auto launch = fs::file_time_type::clock::now();
    write_file(reports / "old.txt", "old");
    write_file(reports / "new-a.txt", "a");
    write_file(reports / "new-b.txt", "b");
    fs::create_directories(reports / "newest-folder");
    fs::create_symlink(reports / "new-a.txt", reports / "newest-link.txt");
    fs::last_write_time(reports / "old.txt", launch - std::chrono::hours(1));
    fs::last_write_time(reports / "new-a.txt", launch + std::chrono::seconds(1));
    fs::last_write_time(reports / "new-b.txt", launch + std::chrono::seconds(2));
    // Later than both reports: if folders counted, this one would win over new-b.txt at two
    // seconds.
    fs::last_write_time(reports / "newest-folder", launch + std::chrono::seconds(9));

    EXPECT_EQ(newest_crash_report(dir.path(), launch), reports / "new-b.txt");
    // Three seconds is past both reports, while the folder at nine seconds is still newer and must
    // not be returned.
    EXPECT_EQ(newest_crash_report(dir.path(), launch + std::chrono::seconds(3)), std::nullopt);
    // The Java's own crash log, moved here at the game's end, is no report of the game's.
    write_file(reports / "hs_err_pid42.log", "the Java's");
    // Newer than new-b.txt, so only its name can keep it out.
    fs::last_write_time(reports / "hs_err_pid42.log", launch + std::chrono::seconds(5));
    EXPECT_EQ(newest_crash_report(dir.path(), launch), reports / "new-b.txt");
    // A game folder that does not exist gives none and no error.
    EXPECT_EQ(newest_crash_report(dir / "nowhere", launch), std::nullopt);
}

// The whole name has to match: digits where the number goes, the ending that belongs to the
// prefix, and nothing after it. A core file may also have no number at all.
TEST(JvmLeavings, OnlyTheJavasCrashAndDumpNamesCount) {
    const struct {
        const char* name;
        bool leaving;
    } cases[] = {
        {"hs_err_pid4242.log", true}, {"replay_pid4242.log", true}, {"java_pid4242.hprof", true},
        {"core", true},               {"core.4242", true},          {"hs_err_pid.log", false},
        {"hs_err_pidx1.log", false},  {"hs_err_pid42.log.old", false}, {"java_pid42.log", false},
        {"core.", false},             {"core.dump", false},         {"corex", false},
        {"options.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_jvm_leaving(c.name), c.leaving) << c.name;
}

TEST(GameProcess, KillEndsItAndNeverOutlivesTheReap) {
    testing::TempDir dir;
    GameSpawn spawn{VORN_FAKE_GAME, {}, dir.path(), {"FAKE_GAME_STEPS=sleep"}, {}};
    auto process = spawn_game(spawn);
    ASSERT_TRUE(process) << app_error_message(process.error());
    // The game leads a session of its own, which bears its number.
    EXPECT_EQ(::getsid(process->pid()), process->pid());
    process->kill();
    // Death by a signal is reported as 128 plus its number, here 137. Once reaped, the process
    // number may be given to a stranger, which is why a later kill must do nothing, and the status
    // can be collected only once.
    EXPECT_EQ(process->reap(), 128 + SIGKILL);
    process->kill();  // after the reap: nothing is signalled
    EXPECT_EQ(process->reap(), std::nullopt);

    // A program that cannot be started fails in spawn_game itself, not later as an exit code.
    GameSpawn missing{dir / "no-such-program", {}, dir.path(), {}, {}};
    auto failed = spawn_game(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Game);
    EXPECT_TRUE(app_error_message(failed.error()).starts_with("Could not start the game: ")) << app_error_message(failed.error());
}

TEST(GameProcess, StandardInputIsEmptyAndTheExitCodeIsKept) {
    testing::TempDir dir;
    GameSpawn spawn{VORN_FAKE_GAME, {"--x"}, dir.path(), {"FAKE_GAME_STEPS=out=hi;exit=7"}, {}};
    auto process = spawn_game(spawn);
    ASSERT_TRUE(process);
    // The descriptor now belongs to the caller, who has to close it.
    const int out = process->take_stdout();
    std::string text;
    char buffer[64];
    // Reads until the write end is closed, so the text is complete before the game is reaped.
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out);
    EXPECT_EQ(text, "hi\n");
    EXPECT_EQ(process->reap(), 7);
}

// The launcher that reads the game's output may end before the game: the game's writes into the
// pipes then fail, and it plays on to its own end.
TEST(GameProcess, WritesAfterTheReaderHasGoneDoNotEndTheGame) {
    testing::TempDir dir;
    const fs::path go = dir / "go";
    // The fake game holds back its output until the `go` file appears, which guarantees that both
    // read ends are closed before its first write.
    GameSpawn spawn{VORN_FAKE_GAME, {}, dir.path(), {"FAKE_GAME_STEPS=wait=" + go.string() + ";out=hi;err=hi;exit=7"}, {}};
    auto process = spawn_game(spawn);
    ASSERT_TRUE(process) << app_error_message(process.error());
    ::close(process->take_stdout());
    ::close(process->take_stderr());
    write_file(go, "");
    // Its own exit code shows that it got past both writes; death by SIGPIPE would have given 141.
    EXPECT_EQ(process->reap(), 7);
}

// The page may ask for the running games or start the profile again as soon as it hears of the
// end: by then the game must be out of the table.
TEST(FinishGame, TheGameIsOutOfTheTableWhenTheEndIsReported) {
    testing::TempDir dir;
    AppState st;
    st.settings = std::make_unique<SettingsStore>(dir / "settings.json", LoadedSettings{});
    // Reserved and listed under the same profile, as for a running game, so that finish_game has
    // both to undo.
    ASSERT_TRUE(st.games.reserve_profile("p1"));
    st.games.insert({RunningGame{"0123456789", "p1", "One", std::nullopt, 1}});
    testing::RecordingShell shell;
    std::optional<std::size_t> running_at_end;
    // Counts the games from inside the event, the earliest moment at which a page could ask.
    // Counting after finish_game returns would not reveal a wrong order.
    shell.on_emit = [&](std::string_view event, const OrderedJson&) {
        if (event == "game://state") running_at_end = st.games.running_games().size();
    };
    finish_game(shell, st, "0123456789", "p1", "exited", 0, std::nullopt, LaunchWindowStep::None);
    // Also fails if the event was never sent, because the count would then still be none.
    EXPECT_EQ(running_at_end, 0u);
    EXPECT_TRUE(st.games.reserve_profile("p1")) << "the profile can start again";
}

}  // namespace
}  // namespace vorn
