// A build Play ran keeps running once its drive comes back with other device or inode numbers, with
// what the game wrote beside its program in between, and a mod part a killed install left still
// goes; another file system in a build's place is refused: real file systems on loop devices,
// mounted again.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "installer/install_record.h"
#include "installer/tree_file_systems.h"
#include "mods/package_part.h"
#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/loop_mounts.h"
#include "support/played_build.h"
#include "support/system_programs.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::blkid_uuid;
using testing::HostProcess;

// Room for a small build; btrfs takes no less than about 110 MiB. The images are sparse.
constexpr off_t kSmallImageBytes = off_t{32} << 20;
constexpr off_t kBtrfsImageBytes = off_t{256} << 20;
// Other mounts made until one of them holds the device number a subvolume had: each takes the
// lowest number free, so a few dozen reach any number a test machine hands out.
constexpr int kMostOtherMounts = 64;

constexpr const char* kRepair = "use Verify files on this profile to repair the install";
// What the game keeps beside its program at each Play, as a client keeps its world and its log.
constexpr const char* kKeepsItsWorld = "keep=world/level.dat;keep=logs/latest.log";

std::uint64_t device_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A data folder on a file system of its own, mounted at XDG_DATA_HOME of a home outside the
// system's temporary folders, with the build of `PlayedBuild` in it.
class RemountedDataFolder : public ::testing::Test {
protected:
    testing::TempDir home = testing::TempDir::outside_system_temp();
    testing::PlayedBuild build{home.path()};
    fs::path data_home = home / "data";
    fs::path program = build.build_dir() / "vornclient";
    // After `home`: its mounts are taken down before `home` is removed.
    testing::LoopMounts mounts;

    void TearDown() override {
        EXPECT_EQ(testing::end_processes_running_from(home.path()), std::vector<pid_t>{}) << "games left running";
    }

    // The build seeded, recorded as Verify files leaves it, and played once.
    void seed_and_play() {
        build.seed(VORN_FAKE_GAME);
        build.write_profile("p1", "");
        build.prove({build.build_dir()});
        EXPECT_EQ(play()["ok"], true);
    }

    // A launch of p1 by a fresh start of the launcher, once its game has ended.
    json play() const {
        const auto host = build.start();
        json reply = build.play(*host, "p1");
        host->finish();
        return reply;
    }

    // The refusal of a launch whose program is not as recorded, saying how (`how` "changed" or
    // "was replaced").
    std::string refusal(const std::string& how) const {
        return "The launcher won't run " + program.string() + ": it " + how +
               " since the install or the last Verify files - " + kRepair;
    }

    // The control of every shape: a program written to since its record is refused.
    void expect_a_written_program_refused() const {
        std::ofstream(program, std::ios::app) << '\n';
        const json reply = play();
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["value"]["message"], refusal("changed")) << reply.dump();
    }

    // mount(8) for `device` at `at` with `options`.
    std::optional<std::string> mount(const fs::path& device, const fs::path& at, const std::string& options = "") {
        std::vector<std::string> words = {"mount"};
        if (!options.empty()) words.insert(words.end(), {"-o", options});
        words.insert(words.end(), {device.string(), at.string()});
        return mounts.mount(words, at);
    }

    // exFAT through FUSE, the user's alone, as a desktop mounts a stick; at the data folder's
    // place unless `at` says otherwise, which may hold files.
    std::optional<std::string> mount_exfat(const fs::path& device, const fs::path& at = {}) {
        std::string options =
            "uid=" + std::to_string(::getuid()) + ",gid=" + std::to_string(::getgid()) + ",umask=077";
        if (!at.empty()) options += ",nonempty";
        const fs::path where = at.empty() ? data_home : at;
        return mounts.mount({"mount.exfat-fuse", "-o", options, device.string(), where.string()}, where);
    }

    // A new file system made by `mkfs` on an image of its own, attached to a loop device and mounted
    // at the data folder's place (through FUSE where `fuse`, as a desktop mounts an exFAT stick):
    // its image and device in `made`. Skips the test where the machine mounts nothing.
    struct Made {
        fs::path image;
        fs::path device;
    };
    void data_home_on_a_new_file_system(const std::vector<std::string>& mkfs, bool fuse, Made& made) {
        if (const auto why = mounts.unavailable()) GTEST_SKIP() << "no file system on a loop device here: " << *why;
        const off_t bytes = mkfs.front() == "mkfs.btrfs" ? kBtrfsImageBytes : kSmallImageBytes;
        const auto image = mounts.make_image(mkfs.front() + "-" + std::to_string(images_++), bytes, mkfs);
        if (!image) GTEST_SKIP() << "no file system on a loop device here: " << *mounts.unavailable();
        const auto device = mounts.attach(*image);
        if (!device) GTEST_SKIP() << "no file system on a loop device here: " << *mounts.unavailable();
        made = Made{*image, *device};
        if (const auto failed = fuse ? mount_exfat(made.device) : mount(made.device, data_home)) {
            GTEST_SKIP() << "this machine mounts nothing here: " << *failed;
        }
    }

    // The data folder on the btrfs subvolume "vorn" of a new file system, mounted at XDG_DATA_HOME;
    // its block device in `device`. Skips the test where the machine mounts nothing.
    void data_home_on_a_btrfs_subvolume(fs::path& device) {
        if (const auto why = mounts.unavailable()) GTEST_SKIP() << "no file system on a loop device here: " << *why;
        const auto image = mounts.make_image("btrfs", kBtrfsImageBytes, {"mkfs.btrfs", "-q", "-f"});
        if (!image) GTEST_SKIP() << "no file system on a loop device here: " << *mounts.unavailable();
        const auto attached = mounts.attach(*image);
        if (!attached) GTEST_SKIP() << "no file system on a loop device here: " << *mounts.unavailable();
        device = *attached;
        const fs::path top = home / "top";
        if (const auto failed = mount(device, top)) GTEST_SKIP() << "this machine mounts nothing here: " << *failed;
        const auto btrfs = testing::system_program("btrfs");
        ASSERT_TRUE(btrfs) << "btrfs-progs is missing its btrfs program";
        ASSERT_EQ(testing::run_quietly({*btrfs, "subvolume", "create", (top / "vorn").string()}), 0);
        ASSERT_EQ(mounts.unmount(top), std::nullopt);
        ASSERT_EQ(mount(device, data_home, "subvol=vorn"), std::nullopt);
    }

    // The btrfs subvolume "vorn" of `device` unmounted from the data folder's place and mounted
    // there again under another device number: other mounts take the numbers up to its own first,
    // each the lowest number free.
    void remount_subvolume_renumbered(const fs::path& device) {
        const dev_t before = device_of(data_home);
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
        bool taken = false;
        for (int i = 0; i < kMostOtherMounts && !taken; ++i) {
            const fs::path other = home / ("other-" + std::to_string(other_mounts_++));
            ASSERT_EQ(mounts.mount({"mount", "-t", "tmpfs", "tmpfs", other.string()}, other), std::nullopt);
            const dev_t got = device_of(other);
            taken = major(got) == major(before) && minor(got) >= minor(before);
        }
        ASSERT_TRUE(taken) << "other mounts did not reach the subvolume's device number";
        ASSERT_EQ(mount(device, data_home, "subvol=vorn"), std::nullopt);
        ASSERT_NE(device_of(data_home), before) << "the subvolume came back with its number";
    }

    // The game keeps its world beside its program (its working folder is the build's folder) at
    // every Play: a Play, then twice the drive back under another device number by `come_back`
    // and two Plays after it, the second with no remount. Each runs; a program written since is
    // still refused.
    void play_while_the_drive_comes_back(const std::function<void()>& come_back) {
        build.seed(VORN_FAKE_GAME);
        build.write_profile("p1", kKeepsItsWorld);
        build.prove({build.build_dir()});
        ASSERT_EQ(play()["ok"], true);
        for (int round = 1; round <= 2; ++round) {
            const std::uint64_t before = device_of(build.build_dir());
            ASSERT_NO_FATAL_FAILURE(come_back());
            ASSERT_NE(device_of(build.build_dir()), before) << "the drive came back with its number";
            for (const char* play_after : {"the first Play", "the next Play, with no remount"}) {
                const json reply = play();
                EXPECT_EQ(reply["ok"], true) << "round " << round << ", " << play_after << ": " << reply.dump();
            }
        }
        std::string world;
        for (int i = 0; i < 5; ++i) world += "kept by the game\n";
        EXPECT_EQ(testing::read_file(build.build_dir() / "world/level.dat"), world) << "the game skipped a Play";
        expect_a_written_program_refused();
    }

    // The refusal of a launch whose build's folder has another file system mounted at it than the
    // install's drive, which `wanted` names ("label VORN", "serial ABCD-1234").
    std::string mounted_at_the_build_refusal(const std::string& wanted) const {
        return "The launcher won't run " + program.string() + ": a file system other than the install's drive (" +
               wanted + ") is mounted at " + build.build_dir().string() + " - unmount it, then press Play again";
    }

private:
    int other_mounts_ = 0;
    int images_ = 0;
};

// What is needed before anything is mounted, or the reason the machine gives none.
#define SKIP_UNLESS(found)                                                                  \
    if (!(found)) GTEST_SKIP() << "no file system on a loop device here: " << *mounts.unavailable()

// btrfs hands each subvolume a device number at mount, in the order of the mounts since boot.
TEST_F(RemountedDataFolder, ABtrfsSubvolumeMountedAgainAfterOtherMountsStillPlays) {
    fs::path device;
    data_home_on_a_btrfs_subvolume(device);
    if (IsSkipped() || HasFatalFailure()) return;
    seed_and_play();
    remount_subvolume_renumbered(device);
    if (HasFatalFailure()) return;

    EXPECT_EQ(play()["ok"], true) << "refused once the subvolume came back with another device number";
    expect_a_written_program_refused();
}

// A drive comes back on the block device it is plugged in on; its inode numbers are its own.
TEST_F(RemountedDataFolder, AnExt4DriveBackOnAnotherLoopDeviceStillPlays) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.ext4", "-q", "-F"}, false, made);
    if (IsSkipped() || HasFatalFailure()) return;
    seed_and_play();
    const std::uint64_t recorded_device = device_of(build.build_dir());
    const std::uint64_t recorded_inode = inode_of(program);

    ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
    // The first device is still attached, so the image comes back on another.
    const auto second = mounts.attach(made.image);
    ASSERT_TRUE(second) << *mounts.unavailable();
    ASSERT_NE(*second, made.device);
    ASSERT_EQ(mount(*second, data_home), std::nullopt);
    ASSERT_NE(device_of(build.build_dir()), recorded_device);
    ASSERT_EQ(inode_of(program), recorded_inode);

    EXPECT_EQ(play()["ok"], true) << "refused once the drive came back on another device";

    // Where inode numbers last, a program put in place of the recorded one is still told apart.
    const fs::path copy = program.string() + ".copy";
    fs::copy_file(program, copy);
    fs::rename(copy, program);
    const json replaced = play();
    EXPECT_EQ(replaced["ok"], false);
    EXPECT_EQ(replaced["value"]["message"], refusal("was replaced")) << replaced.dump();
}

// What the device number was for still holds: the launcher runs nothing from a file system mounted
// inside the build, and the build plays again once it is gone.
TEST_F(RemountedDataFolder, AFileSystemMountedInsideTheBuildIsRefusedUntilItIsGone) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.ext4", "-q", "-F"}, false, made);
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path lib = build.build_dir() / "lib";
    fs::create_directories(lib);
    seed_and_play();

    ASSERT_EQ(mounts.mount({"mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", lib.string()}, lib), std::nullopt);
    const json refused = play();
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["value"]["message"], "The launcher won't run " + program.string() +
                                               ": a file system is mounted at " + lib.string() +
                                               " - unmount it, then press Play again")
        << refused.dump();
    ASSERT_EQ(mounts.unmount(lib), std::nullopt);
    EXPECT_EQ(play()["ok"], true);
}

// exFAT has no inode numbers: FUSE counts them up as files are looked up, anew at every mount.
TEST_F(RemountedDataFolder, AnExfatStickThroughFuseMountedAgainStillPlays) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    seed_and_play();
    const std::uint64_t recorded_inode = inode_of(program);

    ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
    ASSERT_EQ(mount_exfat(made.device), std::nullopt);
    EXPECT_EQ(play()["ok"], true) << "refused once the stick was mounted again";
    EXPECT_NE(inode_of(program), recorded_inode) << "the mount kept the numbers: this shape proved nothing";
    expect_a_written_program_refused();
}

// ... and again whenever the kernel loads an inode it had dropped.
TEST_F(RemountedDataFolder, AnExfatStickThroughFuseStillPlaysOnceTheKernelDropsItsInodes) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    seed_and_play();
    const std::uint64_t recorded_inode = inode_of(program);

    ::sync();
    {
        std::ofstream drop("/proc/sys/vm/drop_caches");
        if (!(drop << "2" << std::flush)) GTEST_SKIP() << "the kernel's caches cannot be dropped here";
    }
    ASSERT_NE(inode_of(program), recorded_inode) << "the kernel kept the program's inode";
    EXPECT_EQ(play()["ok"], true) << "refused once the kernel had dropped its inodes";
    expect_a_written_program_refused();
}

// FUSE's exFAT cannot rename without replacing: a Java's files left at the build's top still go to
// the profile's crash reports, each under a free name, and the launch tells them in one line.
TEST_F(RemountedDataFolder, AJavasFilesLeftInTheBuildMoveToTheCrashReportsOnAnExfatStick) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    build.seed(VORN_FAKE_GAME);
    build.write_profile("p1", "");
    build.prove({build.build_dir()});
    const fs::path reports = build.data() / "instances/p1/crash-reports";
    testing::write_file(reports / "hs_err_pid4194305.log", "an earlier crash");
    // Above the largest number the kernel hands out: no process holds them.
    const std::vector<std::string> left = {"hs_err_pid4194305.log", "hs_err_pid4194306.log", "replay_pid4194307.log",
                                           "java_pid4194308.hprof"};
    for (const std::string& name : left) testing::write_file(build.build_dir() / name, "left by " + name);

    const auto host = build.start();
    const json reply = build.play(*host, "p1");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::vector<std::string> said = testing::launcher_lines(*host, reply["value"]);
    host->finish();

    for (const std::string& name : left) EXPECT_FALSE(fs::exists(build.build_dir() / name)) << name << " stayed";
    EXPECT_EQ(testing::read_file(reports / "hs_err_pid4194305.log"), "an earlier crash") << "written over";
    EXPECT_EQ(testing::read_file(reports / "hs_err_pid4194305-2.log"), "left by hs_err_pid4194305.log");
    for (const std::string& name : {left[1], left[2], left[3]}) {
        EXPECT_EQ(testing::read_file(reports / name), "left by " + name);
    }
    std::size_t in_reports = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(reports)) ++in_reports;
    EXPECT_EQ(in_reports, left.size() + 1) << "a name was taken and left behind";
    ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[1], "Java left 4 files in " + build.build_dir().string() + "; they are moved to " +
                           reports.string() + " (hs_err_pid4194305-2.log, hs_err_pid4194306.log, " +
                           "java_pid4194308.hprof and 1 more)");
}

// A Java's crash there is offered with its own log, as on the home drive.
TEST_F(RemountedDataFolder, AJavasCrashOnAnExfatStickIsOfferedWithItsOwnLog) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    build.seed(VORN_FAKE_GAME);
    build.write_profile("p1", "jvmcrash");
    build.prove({build.build_dir()});

    const auto host = build.start();
    const json reply = host->call("game_launch", {{"profile_id", "p1"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const json crashed = testing::PlayedBuild::end_of(*host, reply["value"]);
    build.wait_until_settled(*host);
    host->finish();

    EXPECT_EQ(crashed["state"], "crashed") << crashed.dump();
    EXPECT_FALSE(crashed.contains("crash_log_left")) << crashed.dump();
    ASSERT_TRUE(crashed["crash_report"].is_string()) << crashed.dump();
    const fs::path log = crashed["crash_report"].get<std::string>();
    EXPECT_EQ(log.parent_path(), build.data() / "instances/p1/crash-reports");
    EXPECT_TRUE(log.filename().string().starts_with("hs_err_pid")) << log;
    EXPECT_TRUE(testing::read_file(log).starts_with("# A fatal error has been detected")) << log;
}

// A game on an exFAT stick leaves 5,000 Java files of nobody's beside its program and ends; its end
// makes them private and takes the tokens out after it is told, writing a temporary beside each,
// slowly through FUSE. A Play of the build at any moment of that is never refused for what the
// launcher itself writes there, and the next Plays move them all into the crash reports.
TEST_F(RemountedDataFolder, APlayRightAfterAnEndThatLeftThousandsOfJavaFilesOnAnExfatStickIsNeverRefused) {
    constexpr int kFiles = 5000;
    // Small clusters, so that the files and their temporaries fit the small image.
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat", "-c", "512"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path go = home / "go";
    build.seed(VORN_FAKE_GAME);
    build.write_profile("flooded", "wait=" + go.string() + ";exit=0");
    build.write_profile("calm", "exit=0");
    build.prove({build.build_dir()});
    const fs::path reports = build.data() / "instances/calm/crash-reports";
    const auto java_files_at_the_top = [&] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator(build.build_dir())) {
            if (entry.path().filename().string().starts_with("hs_err_pid")) ++found;
        }
        return found;
    };

    const auto host = build.start();
    int moved = 0;
    for (const auto after : {std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                             std::chrono::milliseconds(3000)}) {
        SCOPED_TRACE("a Play " + std::to_string(after.count()) + " ms after the end");
        fs::remove(go);
        const json flooded = host->call("game_launch", {{"profile_id", "flooded"}});
        ASSERT_EQ(flooded["ok"], true) << flooded.dump();
        // Above the largest number the kernel hands out: no process holds them.
        for (int i = 0; i < kFiles; ++i) {
            testing::write_file(build.build_dir() / ("hs_err_pid" + std::to_string(4194305 + moved + i) + ".log"),
                                std::string("Command Line: --accessToken ") + testing::kPlayerToken + "\n");
        }
        testing::write_file(go, "");
        EXPECT_EQ(testing::PlayedBuild::end_of(*host, flooded["value"])["state"], "exited");
        std::this_thread::sleep_for(after);
        const json reply = host->call("game_launch", {{"profile_id", "calm"}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(testing::PlayedBuild::end_of(*host, reply["value"])["state"], "exited");
        build.wait_until_settled(*host);
        // The end's batch keeps the files it has in hand to itself, which takes a while through FUSE;
        // what it left goes with the next Play of the build once it is done.
        const auto kept_from_others = [&] {
            for (const auto& entry : fs::directory_iterator(build.build_dir())) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with("hs_err_pid")) continue;
                if (!name.ends_with(".log")) return false;
                if (testing::read_file(entry.path()).find(testing::kPlayerToken) != std::string::npos) return false;
            }
            return true;
        };
        const auto kept_by = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (!kept_from_others() && std::chrono::steady_clock::now() < kept_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(kept_from_others()) << "the end never took the tokens out of the files it left";
        const json again = build.play(*host, "calm");
        ASSERT_EQ(again["ok"], true) << again.dump();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (java_files_at_the_top() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(java_files_at_the_top(), 0)
            << "Java files or temporaries stay at the build's top; the launch said "
            << ::testing::PrintToString(testing::launcher_lines(*host, again["value"]));
        moved += kFiles;
    }
    host->finish();
    int in_reports = 0;
    for (const auto& entry : fs::directory_iterator(reports)) {
        ++in_reports;
        EXPECT_EQ(testing::read_file(entry.path()).find(testing::kPlayerToken), std::string::npos)
            << entry.path() << " holds the token";
    }
    EXPECT_EQ(in_reports, moved) << "a file was lost or left behind";
}

// A mod part file a killed install left goes at the next start also when the drive came back with
// other numbers; another program's file at that name stays.
TEST_F(RemountedDataFolder, AModPartAKilledInstallLeftGoesOnceItsDriveComesBack) {
    SKIP_UNLESS(!mounts.unavailable());
    struct Shape {
        const char* label;
        std::vector<std::string> mkfs;
        bool fuse;
    };
    const Shape shapes[] = {
        {"ext4 back on another loop device", {"mkfs.ext4", "-q", "-F"}, false},
        {"exFAT through FUSE mounted again", {"mkfs.exfat"}, true},
    };
    const fs::path record = home / "mod_parts.json";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        Made made;
        data_home_on_a_new_file_system(shape.mkfs, shape.fuse, made);
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path mods = data_home / "mods";
        fs::create_directories(mods);
        for (const char* name : {"left-1.0.vornm.part", "rewritten-1.0.vornm.part"}) {
            auto part = PackagePart::create(mods / name, record);
            ASSERT_TRUE(part) << app_error_message(part.error());
            ASSERT_TRUE((*part)->append("half a package"));
        }
        // Another program's download, under the name the launcher's part had.
        testing::write_file(mods / "rewritten-1.0.vornm.part", "a browser's download");

        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
        std::optional<fs::path> back = made.device;
        if (!shape.fuse) {
            back = mounts.attach(made.image);
            ASSERT_TRUE(back) << *mounts.unavailable();
            ASSERT_NE(*back, made.device);
        }
        ASSERT_EQ(shape.fuse ? mount_exfat(*back) : mount(*back, data_home), std::nullopt);
        remove_leftover_part_files(mods, record);
        EXPECT_FALSE(fs::exists(mods / "left-1.0.vornm.part")) << "the launcher's own leftover stayed";
        EXPECT_EQ(testing::read_file(mods / "rewritten-1.0.vornm.part"), "a browser's download");
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
    }
}

// The game's world is written under the device number the subvolume has at the game's end.
TEST_F(RemountedDataFolder, WhatTheGameWritesBesideItsProgramPlaysOnAsABtrfsSubvolumeComesBackRenumbered) {
    fs::path device;
    data_home_on_a_btrfs_subvolume(device);
    if (IsSkipped() || HasFatalFailure()) return;
    play_while_the_drive_comes_back([&] { remount_subvolume_renumbered(device); });
}

TEST_F(RemountedDataFolder, WhatTheGameWritesBesideItsProgramPlaysOnAsAnExt4DriveComesBackOnAnotherDevice) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.ext4", "-q", "-F"}, false, made);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto second = mounts.attach(made.image);
    ASSERT_TRUE(second) << *mounts.unavailable();

    fs::path on = made.device;
    play_while_the_drive_comes_back([&] {
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
        on = on == made.device ? *second : made.device;
        ASSERT_EQ(mount(on, data_home), std::nullopt);
    });
}

TEST_F(RemountedDataFolder, WhatTheGameWritesBesideItsProgramPlaysOnAsAnExfatStickComesBackOnAnotherDevice) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.exfat"}, true, made);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto second = mounts.attach(made.image);
    ASSERT_TRUE(second) << *mounts.unavailable();

    fs::path on = made.device;
    play_while_the_drive_comes_back([&] {
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
        on = on == made.device ? *second : made.device;
        ASSERT_EQ(mount_exfat(on), std::nullopt);
    });
}

// An earlier version recorded the game's own entries under the device number of the mount they
// were written on, which is not the tree's once the drive has come back on another: such a record
// plays, and the next end records what the game wrote again under the tree's own number.
TEST_F(RemountedDataFolder, AnEarlierRecordOfTheGamesEntriesUnderAnotherMountsNumberStillPlays) {
    build.seed(VORN_FAKE_GAME);
    build.write_profile("p1", kKeepsItsWorld);
    build.prove({build.build_dir()});
    ASSERT_EQ(play()["ok"], true);
    const fs::path file = build.data() / kInstallRecordFile;
    json record = json::parse(testing::read_file(file));
    const json root = record["trees"]["builds/stable"][""];
    int game_entries = 0;
    for (auto& [path, entry] : record["trees"]["builds/stable"].items()) {
        if (entry.size() != 9) continue;
        ASSERT_EQ(entry[8], "game") << path;
        entry[3] = root[3].get<std::uint64_t>() + 1;
        ++game_entries;
    }
    ASSERT_GE(game_entries, 2) << "the game's world was not recorded as its own";
    testing::write_file(file, record.dump());

    for (const char* label : {"the first Play", "the next Play"}) {
        const json reply = play();
        EXPECT_EQ(reply["ok"], true) << label << ": " << reply.dump();
    }
    record = json::parse(testing::read_file(file));
    for (const char* written : {"world/level.dat", "logs/latest.log"}) {
        EXPECT_EQ(record["trees"]["builds/stable"][written][3], root[3]) << written << " is not under the tree's number";
    }
}

// Another drive with a copy of the build mounted at the build's folder (another stick with an older
// copy of the data folder coming up at the same place) is not the install, even where its copies
// match every entry by what the drive keeps (exFAT keeps no inode numbers, and its times are the
// copies' own). The file system of a tree an earlier version recorded is taken at the first launch
// that finds the tree as recorded. Once the other drive is gone the build plays again.
TEST_F(RemountedDataFolder, AnotherFileSystemMountedAtTheBuildsFolderIsRefusedUntilItIsGone) {
    SKIP_UNLESS(!mounts.unavailable());
    struct Shape {
        const char* label;
        std::vector<std::string> mkfs;
        bool fuse;
        bool recorded_before_file_systems_were;
        // How blkid's UUID of the install's drive is named in the refusal.
        const char* name;
    };
    const Shape shapes[] = {
        {"exFAT through FUSE", {"mkfs.exfat"}, true, false, "serial"},
        {"ext4, recorded by a version that named no file systems", {"mkfs.ext4", "-q", "-F"}, false, true, "UUID"},
    };
    const auto cp = testing::system_program("cp");
    ASSERT_TRUE(cp);
    const fs::path copy = home / "copy";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        Made made;
        data_home_on_a_new_file_system(shape.mkfs, shape.fuse, made);
        if (IsSkipped() || HasFatalFailure()) return;
        build.seed(VORN_FAKE_GAME);
        build.write_profile("p1", "");
        build.prove({build.build_dir()});
        const fs::path named = build.data() / kTreeFileSystemsFile;
        if (shape.recorded_before_file_systems_were) {
            ASSERT_TRUE(fs::remove(named));
        }
        ASSERT_EQ(play()["ok"], true);
        EXPECT_NE(testing::read_file(named).find("builds/stable"), std::string::npos)
            << "the build's file system was not named";

        const auto other_image = mounts.make_image(shape.mkfs.front() + "-other", kSmallImageBytes, shape.mkfs);
        ASSERT_TRUE(other_image) << *mounts.unavailable();
        const auto other = mounts.attach(*other_image);
        ASSERT_TRUE(other) << *mounts.unavailable();
        ASSERT_EQ(shape.fuse ? mount_exfat(*other, copy) : mount(*other, copy), std::nullopt);
        ASSERT_EQ(testing::run_quietly({*cp, "-rp", build.build_dir().string() + "/.", copy.string()}), 0);
        ASSERT_EQ(mounts.unmount(copy), std::nullopt);
        ASSERT_EQ(shape.fuse ? mount_exfat(*other, build.build_dir()) : mount(*other, build.build_dir()),
                  std::nullopt);

        const json refused = play();
        EXPECT_EQ(refused["ok"], false);
        EXPECT_EQ(refused["value"]["message"],
                  mounted_at_the_build_refusal(std::string(shape.name) + " " + blkid_uuid(made.device)))
            << refused.dump();
        ASSERT_EQ(mounts.unmount(build.build_dir()), std::nullopt);
        EXPECT_EQ(play()["ok"], true) << "refused once the other drive was gone";
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
    }
}

// A btrfs subvolume the user made in the build's place or inside it is no mount: there is nothing
// to unmount, and what it holds is not what the install wrote. Once it is gone the build plays.
TEST_F(RemountedDataFolder, ABtrfsSubvolumeInTheBuildsPlaceOrInsideItIsRefusedWithWhatToDo) {
    Made made;
    data_home_on_a_new_file_system({"mkfs.btrfs", "-q", "-f"}, false, made);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto btrfs = testing::system_program("btrfs");
    ASSERT_TRUE(btrfs) << "btrfs-progs is missing its btrfs program";
    const auto cp = testing::system_program("cp");
    ASSERT_TRUE(cp);
    const fs::path build_dir = build.build_dir();
    const fs::path lib = build_dir / "lib";
    fs::create_directories(lib);
    testing::write_file(lib / "core.bin", "core");
    build.seed(VORN_FAKE_GAME);
    build.write_profile("p1", "");
    build.prove({build_dir});
    ASSERT_EQ(play()["ok"], true);

    const auto subvolume = [&](const std::string& verb, const fs::path& at) {
        ASSERT_EQ(testing::run_quietly({*btrfs, "subvolume", verb, at.string()}), 0) << verb << " " << at;
    };
    // Moved aside on the same file system, and back once the case is done.
    const fs::path aside = data_home / "aside";
    struct Case {
        const char* label;
        fs::path made;
        std::string why_and_mend;
    };
    const Case cases[] = {
        {"a new subvolume inside the build", build_dir / "saves",
         " is a btrfs subvolume the install did not make - move it out of " + build_dir.string() +
             " (a new name inside that folder is not enough); Verify files is not needed"},
        {"a subvolume with a copy of the build's lib in its place", lib,
         " is a btrfs subvolume the install did not make - move it out of " + build_dir.string() +
             ", then use Verify files on this profile"},
        {"a subvolume with a copy of the build in its place", build_dir,
         " is a btrfs subvolume the install did not make - move it out of " + build_dir.parent_path().string() +
             ", then use Verify files on this profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool in_place = fs::exists(c.made);
        if (in_place) fs::rename(c.made, aside);
        subvolume("create", c.made);
        if (in_place) {
            ASSERT_EQ(testing::run_quietly({*cp, "-rp", aside.string() + "/.", c.made.string()}), 0);
        }

        const json refused = play();
        EXPECT_EQ(refused["ok"], false);
        EXPECT_EQ(refused["value"]["message"], "The launcher won't run " + program.string() + ": " +
                                                   c.made.string() + c.why_and_mend)
            << refused.dump();

        subvolume("delete", c.made);
        if (in_place) fs::rename(aside, c.made);
        EXPECT_EQ(play()["ok"], true) << "refused once the subvolume was gone";
    }
}

}  // namespace
}  // namespace vorn
