/*
 * Exercises check_own_program and check_launched_programs against real files, links and permission
 * bits in temporary folders. Table cases build a fresh tree, spoil one thing in it or in the
 * install record, run the check, and compare the whole refusal with the expected text, in which
 * <base> marks the test's folder. Other tests follow the repair command out of a refusal and reach
 * the data folder through a link. The order matters throughout: the tree must stand before it is
 * spoiled, and the check comes last.
 */
#include "launch/own_programs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/shared_folders.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Shared ending of the expected refusals. It must match the checker's wording exactly, since whole
// messages are compared.
constexpr const char* kRepair = "use Verify files on this profile to repair the install";

// Makes any missing parent folders, then a short script. The stream is a temporary, so the file is
// closed before its mode is set. The mode is set outright and does not depend on the umask; the
// folders' modes do.
void write_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms(0755));
}

// installed.json names the programs a launch runs; only what the install put in its own folders,
// where nobody but the user can change it, is run.
TEST(CheckOwnProgram, RunsOnlyWhatLiesInTheInstallsOwnFolders) {
    struct Case {
        const char* label;
        LaunchedProgram kind;
        const char* program;    // under <base>
        const char* shared;     // under <base>, made 0777 before the check; none: nothing
        // No value means the program must be accepted.
        std::optional<std::string> refusal;  // after "The launcher won't run <program>: "
    };
    // The same vornclient path is accepted as a GameBuild and refused as a JavaRuntime, so the
    // kind decides which folder counts. The refused programs all exist on disk, so a refusal here
    // can't be put down to a missing file.
    const Case cases[] = {
        {"the build's program", LaunchedProgram::GameBuild, "data/builds/stable/1.2.0/vornclient", nullptr,
         std::nullopt},
        {"the Java runtime", LaunchedProgram::JavaRuntime, "data/shared/runtimes/delta/bin/java", nullptr,
         std::nullopt},
        {"a program outside the data folder", LaunchedProgram::GameBuild, "elsewhere/vornclient", nullptr,
         "it lies outside the launcher's builds folder - " + std::string(kRepair)},
        {"a program in the data folder but not in builds", LaunchedProgram::GameBuild, "data/cache/vornclient",
         nullptr, "it lies outside the launcher's builds folder - " + std::string(kRepair)},
        {"a parent step out of builds", LaunchedProgram::GameBuild, "data/builds/../../elsewhere/vornclient", nullptr,
         "it lies outside the launcher's builds folder - " + std::string(kRepair)},
        {"a link in builds that leads out", LaunchedProgram::GameBuild, "data/builds/out/vornclient", nullptr,
         "it lies outside the launcher's builds folder - " + std::string(kRepair)},
        {"a Java runtime among the builds", LaunchedProgram::JavaRuntime, "data/builds/stable/1.2.0/vornclient",
         nullptr, "it lies outside the launcher's Java runtimes folder - " + std::string(kRepair)},
        {"a Java runtime outside the data folder", LaunchedProgram::JavaRuntime, "elsewhere/java", nullptr,
         "it lies outside the launcher's Java runtimes folder - " + std::string(kRepair)},
        {"a build folder everyone may write", LaunchedProgram::GameBuild, "data/builds/stable/1.2.0/vornclient",
         "data/builds/stable/1.2.0",
         "other users can change <base>/data/builds/stable/1.2.0 (everyone may write to it) - remove their write "
         "access, then " + std::string(kRepair)},
        {"a program everyone may write", LaunchedProgram::GameBuild, "data/builds/stable/1.2.0/vornclient",
         "data/builds/stable/1.2.0/vornclient",
         "other users can change <base>/data/builds/stable/1.2.0/vornclient (everyone may write to it) - remove their "
         "write access, then " + std::string(kRepair)},
        {"a runtimes folder everyone may write", LaunchedProgram::JavaRuntime, "data/shared/runtimes/delta/bin/java",
         "data/shared/runtimes",
         "other users can change <base>/data/shared/runtimes (everyone may write to it) - remove their write access, "
         "then " + std::string(kRepair)},
    };
    // Each case gets its own folder, so a 0777 mode set for one can't spoil the next.
    for (const auto& c : cases) {
        TempDir tmp;
        // Resolved first, so that a link in the temporary folder's own path can't make the paths
        // in the messages differ from those built here.
        const fs::path base = fs::canonical(tmp.path());
        write_program(base / "data/builds/stable/1.2.0/vornclient");
        write_program(base / "data/shared/runtimes/delta/bin/java");
        write_program(base / "data/cache/vornclient");
        write_program(base / "elsewhere/vornclient");
        write_program(base / "elsewhere/java");
        // Makes data/builds/out/vornclient a path that reads as inside builds but resolves to
        // elsewhere/vornclient.
        fs::create_directory_symlink(base / "elsewhere", base / "data/builds/out");
        // Set after the tree is made, because folder creation is subject to the umask and might
        // not give 0777.
        if (c.shared != nullptr) fs::permissions(base / c.shared, fs::perms(0777));

        // The path is handed over as written, parent steps included. In
        // data/builds/../../elsewhere/vornclient the two steps climb from builds to data and from
        // data to base, ending at elsewhere/vornclient.
        const fs::path program = base / c.program;
        auto checked = check_own_program(base / "data", c.kind, program);
        if (!c.refusal) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from an accepted result.
            EXPECT_TRUE(checked) << c.label << ": " << app_error_message(checked.error());
            continue;
        }
        // Must be fatal, as error() is read below. A wrongly accepted program therefore ends the
        // whole test, and the later cases don't run.
        ASSERT_FALSE(checked) << c.label;
        std::string expected = "The launcher won't run " + program.string() + ": " + *c.refusal;
        // Replaces every marker, 6 being the length of "<base>". The search restarts from the
        // front each time, so the loop ends only because the folder's own path doesn't contain the
        // marker.
        for (auto at = expected.find("<base>"); at != std::string::npos; at = expected.find("<base>")) {
            expected.replace(at, 6, base.string());
        }
        EXPECT_EQ(checked.error(), AppError::game(expected)) << c.label;
    }
}

// A build folder whose default entries hand write to others names the command that takes them
// away; pasted into a shell as it stands, it mends the folder, whatever the folder's name holds.
TEST(CheckOwnProgram, TheDefaultEntriesCommandWorksWhenPasted) {
    TempDir tmp;
    // The space is deliberate: without quotes the shell would split the path into two arguments.
    // Only the temporary folder is resolved, since "my games" doesn't exist yet and canonical
    // needs an existing path.
    const fs::path base = fs::canonical(tmp.path()) / "my games";
    const fs::path build = base / "data/builds/stable/1.2.0";
    // Written before the default entries are set, because those are inherited only by what is
    // created afterwards. Clearing them from the folder is then enough for the last check to pass.
    write_program(build / "vornclient");
    // A returned value is the reason the folder couldn't be set up this way, so the test is
    // skipped, not failed.
    if (auto why = testing::let_another_user_write_all_made_in(build)) GTEST_SKIP() << *why;
    const auto refused = check_own_program(base / "data", LaunchedProgram::GameBuild, build / "vornclient");
    ASSERT_FALSE(refused);
    const std::string message = refused.error().detail;
    const auto from = message.find("(setfacl -k ");
    const auto to = message.find("), then ");
    // Stops here if either mark is missing, as the arithmetic below would be meaningless with
    // npos.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << message;
    // Cuts out what lies between the brackets. With the opening bracket at 10 and the closing one
    // at 40, it takes 29 characters from 11, that is 11 to 39.
    const std::string command = message.substr(from + 1, to - from - 1);
    EXPECT_EQ(command, "setfacl -k '" + build.string() + "'");
    // Goes through the shell, as a pasted command would, so the quoting is tested as well; 0 means
    // setfacl succeeded.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The same call that was refused above must now pass, which shows that the command removed the
    // cause and didn't merely run.
    EXPECT_TRUE(check_own_program(base / "data", LaunchedProgram::GameBuild, build / "vornclient")) << command;
}

// The data folder reached through a link is still the data folder: its builds are its own.
TEST(CheckOwnProgram, ADataFolderGivenThroughALinkKeepsItsBuilds) {
    TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    write_program(base / "data/builds/stable/vornclient");
    fs::create_directory_symlink(base / "data", base / "data-link");
    // Both directions are tried: here the link is in the data folder, below it is in the program's
    // path. Comparing the paths as text would refuse both, since data-link and data differ.
    EXPECT_TRUE(check_own_program(base / "data-link", LaunchedProgram::GameBuild, base / "data/builds/stable/vornclient"));
    EXPECT_TRUE(
        check_own_program(base / "data", LaunchedProgram::GameBuild, base / "data-link/builds/stable/vornclient"));
}

// What a launch hands the game is decided apart from its checks, so a recorded runtime or jar is
// judged whether or not its file is there as the check looks: another account that may write in
// its folder could take it away for the check and put it back for the game. The resources the game
// reads, and the launch writes into, are judged whole too, and only where the install makes them.
TEST(CheckLaunchedPrograms, JudgesWhatTheBuildRecordsWhetherOrNotItIsThere) {
    struct Case {
        const char* label;
        // Runs once the tree and the record are complete, and may alter either one.
        std::function<void(const fs::path& base, InstalledBuild&)> change;
        std::optional<std::string> refusal;  // <base> for the test's folder; none: taken
    };
    const std::string write_access = "remove their write access, then " + std::string(kRepair);
    const Case cases[] = {
        {"everything in place", [](const fs::path&, InstalledBuild&) {}, std::nullopt},
        {"a runtime and a jar that were never installed",
         [](const fs::path& base, InstalledBuild&) {
             // With the whole folders gone, their absence alone must not cause a refusal.
             fs::remove_all(base / "data/shared/runtimes/delta");
             fs::remove_all(base / "data/shared/servers/1.21.4");
         },
         std::nullopt},
        {"resources not unpacked yet",
         [](const fs::path& base, InstalledBuild&) { fs::remove_all(base / "data/shared/versions/1.21.4/resources"); },
         std::nullopt},
        {"a missing Java in a bin folder everyone may write",
         [](const fs::path& base, InstalledBuild&) {
             // Only the file goes; bin stays, and its mode is what must be reported.
             fs::remove(base / "data/shared/runtimes/delta/bin/java");
             fs::permissions(base / "data/shared/runtimes/delta/bin", fs::perms(0777));
         },
         "The launcher won't run <base>/data/shared/runtimes/delta/bin/java: other users can change "
         "<base>/data/shared/runtimes/delta/bin (everyone may write to it) - " + write_access},
        {"a missing Java beside a runtime library folder everyone may write",
         [](const fs::path& base, InstalledBuild&) {
             // Here bin keeps its mode and lib is at fault, though lib is not on the path to java.
             // The refusal still names java as the program and lib as the cause, so the runtime is
             // judged beyond the program's own parent folders.
             fs::remove(base / "data/shared/runtimes/delta/bin/java");
             fs::permissions(base / "data/shared/runtimes/delta/lib", fs::perms(0777));
         },
         "The launcher won't run <base>/data/shared/runtimes/delta/bin/java: other users can change "
         "<base>/data/shared/runtimes/delta/lib (everyone may write to it) - " + write_access},
        {"a missing server jar in a folder everyone may write",
         [](const fs::path& base, InstalledBuild&) {
             fs::remove(base / "data/shared/servers/1.21.4/server.jar");
             fs::permissions(base / "data/shared/servers/1.21.4", fs::perms(0777));
         },
         "The launcher won't run <base>/data/shared/servers/1.21.4/server.jar: other users can change "
         "<base>/data/shared/servers/1.21.4 (everyone may write to it) - " + write_access},
        {"resources recorded outside the versions folder",
         [](const fs::path& base, InstalledBuild& build) {
             // Changes the record alone. Nothing is created at that path, so it is refused for
             // where it lies.
             build.resources_dir = (base / "data/shared/resources").string();
         },
         "The launcher won't use <base>/data/shared/resources: it lies outside the launcher's versions folder - " +
             std::string(kRepair)},
        {"resources whose assets everyone may write",
         [](const fs::path& base, InstalledBuild&) {
             // The fault lies below the recorded folder, so looking only at that folder and its
             // parents would miss it.
             fs::permissions(base / "data/shared/versions/1.21.4/resources/assets", fs::perms(0777));
         },
         "The launcher won't use <base>/data/shared/versions/1.21.4/resources: other users can change "
         "<base>/data/shared/versions/1.21.4/resources/assets (everyone may write to it) - " + write_access},
        {"a link in the resources that leads out",
         [](const fs::path& base, InstalledBuild&) {
             fs::create_directory_symlink(base / "elsewhere",
                                          base / "data/shared/versions/1.21.4/resources/assets/vorn");
         },
         "The launcher won't use <base>/data/shared/versions/1.21.4/resources: "
         "<base>/data/shared/versions/1.21.4/resources/assets/vorn is a link that leads out of "
         "<base>/data/shared/versions/1.21.4/resources - move it aside, then " + std::string(kRepair)},
        {"a versions folder everyone may write, the resources still to be unpacked",
         [](const fs::path& base, InstalledBuild&) {
             // Leaves versions as the nearest folder that still exists above the resources.
             // Whoever can write there could create the missing part, so it is the one named.
             fs::remove_all(base / "data/shared/versions/1.21.4");
             fs::permissions(base / "data/shared/versions", fs::perms(0777));
         },
         "The launcher won't use <base>/data/shared/versions/1.21.4/resources: other users can change "
         "<base>/data/shared/versions (everyone may write to it) - " + write_access},
    };
    for (const auto& c : cases) {
        // Adds the label to any failure in this pass, so the expectations below needn't carry it.
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        const fs::path data = base / "data";
        // All of these files, the jar and library included, hold the same script text. The first
        // case is accepted with them, so the outcome turns on place and permissions, not on
        // content.
        write_program(data / "builds/stable/vornclient");
        write_program(data / "shared/runtimes/delta/bin/java");
        write_program(data / "shared/runtimes/delta/lib/libjvm.so");
        write_program(data / "shared/servers/1.21.4/server.jar");
        write_program(data / "shared/versions/1.21.4/resources/assets/minecraft/lang.json");
        fs::create_directories(base / "elsewhere");
        InstalledBuild build;
        build.dir = (data / "builds/stable").string();
        // Relative to dir, unlike the other paths in the record, which are absolute.
        build.executable = "vornclient";
        build.java = (data / "shared/runtimes/delta/bin/java").string();
        build.server_jar = (data / "shared/servers/1.21.4/server.jar").string();
        build.resources_dir = (data / "shared/versions/1.21.4/resources").string();
        c.change(base, build);

        const auto checked = check_launched_programs(data, data / "builds/stable/vornclient", build);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << app_error_message(checked.error());
            continue;
        }
        // Not fatal, unlike in the first test: a wrongly accepted case is reported and the loop
        // moves on, skipping error(), which an accepted result doesn't have.
        EXPECT_FALSE(checked) << "taken";
        if (checked) continue;
        std::string expected = *c.refusal;
        // A refusal may hold several markers; the one for the link that leads out has three.
        for (auto at = expected.find("<base>"); at != std::string::npos; at = expected.find("<base>")) {
            expected.replace(at, 6, base.string());
        }
        EXPECT_EQ(checked.error(), AppError::game(expected));
    }
}

}  // namespace
}  // namespace vorn
