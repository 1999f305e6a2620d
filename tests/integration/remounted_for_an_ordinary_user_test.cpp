// The launcher run by an ordinary user meets other drives at its trees' folders: another drive or
// a folder bound there is refused for what it is, whatever the record of the install's drive says,
// and the refusal costs the install's record nothing. Real file systems on loop devices.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/install_record.h"
#include "installer/tree_file_systems.h"
#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/local_accounts.h"
#include "support/loop_mounts.h"
#include "support/played_build.h"
#include "support/system_programs.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::blkid_uuid;

// Room for a small build. The images are sparse.
constexpr off_t kSmallImageBytes = off_t{32} << 20;
constexpr const char* kRepair = "use Verify files on this profile to repair the install";

// The launcher run by an ordinary user, as a desktop runs it, its data folder on a drive of its own
// at XDG_DATA_HOME: what root owns on another drive (the lost+found every mkfs.ext4 makes) belongs to
// another account for the user, where the tests, run as root, would take it as the user's own.
class RemountedForAnOrdinaryUser : public ::testing::Test {
protected:
    std::optional<testing::LocalAccounts> accounts;
    testing::LocalAccount user;
    std::optional<testing::PlayedBuild> build;
    fs::path data_home;
    fs::path program;
    fs::path runtime;
    fs::path host_program;
    // After `accounts`: its mounts in the user's home are taken down before the accounts go.
    testing::LoopMounts mounts;

    void SetUp() override {
        if (const auto why = testing::LocalAccounts::unavailable()) GTEST_SKIP() << *why;
        if (const auto why = mounts.unavailable()) GTEST_SKIP() << "no file system on a loop device here: " << *why;
        accounts.emplace();
        user = accounts->user();
        build.emplace(user.home);
        data_home = user.home / "data";
        program = build->build_dir() / "vornclient";
        runtime = build->data() / "shared/runtimes/java-runtime-delta";
        host_program = user.home / "bin/vorn-host";
        testing::place_program(testing::vorn_host_binary(), host_program);
    }

    void TearDown() override {
        if (!build) return;
        EXPECT_EQ(testing::end_processes_running_from(user.home), std::vector<pid_t>{}) << "games left running";
    }

    // A new file system made by `mkfs` on an image of its own, attached to a loop device: the device.
    fs::path new_drive(const std::vector<std::string>& mkfs) {
        const auto image = mounts.make_image(mkfs.front() + "-" + std::to_string(images_++), kSmallImageBytes, mkfs);
        EXPECT_TRUE(image) << *mounts.unavailable();
        if (!image) return {};
        const auto device = mounts.attach(*image);
        EXPECT_TRUE(device) << *mounts.unavailable();
        return device.value_or(fs::path());
    }

    // exFAT through FUSE, the user's alone, as a desktop mounts a stick, at `at`.
    std::optional<std::string> mount_exfat(const fs::path& device, const fs::path& at) {
        const std::string options = "nonempty,uid=" + std::to_string(user.uid) + ",gid=" + std::to_string(user.gid) +
                                    ",umask=077";
        return mounts.mount({"mount.exfat-fuse", "-o", options, device.string(), at.string()}, at);
    }

    // A new exFAT stick holding a copy of the build, times kept, as another stick with an older copy
    // of the data folder holds one: its device.
    fs::path exfat_stick_with_a_copy_of_the_build() {
        const fs::path stick = new_drive({"mkfs.exfat"});
        EXPECT_FALSE(stick.empty());
        const auto cp = testing::system_program("cp");
        EXPECT_TRUE(cp);
        if (stick.empty() || !cp) return {};
        const fs::path copy = user.home / "copy";
        EXPECT_EQ(mount_exfat(stick, copy), std::nullopt);
        EXPECT_EQ(testing::run_quietly({*cp, "-rp", build->build_dir().string() + "/.", copy.string()}), 0);
        EXPECT_EQ(mounts.unmount(copy), std::nullopt);
        return stick;
    }

    // The build, with its library and the Java runtime it is handed, on the data drive mounted at
    // XDG_DATA_HOME, given to the user unless the mount gives it (`mounted_as_the_user`), recorded
    // as Verify files leaves it, and played once.
    void seed_record_and_play(bool mounted_as_the_user) {
        build->seed(VORN_FAKE_GAME, {{"java", (runtime / "bin/java").string()}});
        testing::write_file(build->build_dir() / "lib/libgame.sh", ":\n");
        testing::write_file(runtime / "bin/java", "#!/bin/sh\n");
        fs::permissions(runtime / "bin/java", fs::perms(0755));
        testing::write_file(runtime / "lib/libjvm.sh", ":\n");
        build->write_profile("p1", "");
        if (!mounted_as_the_user) testing::give_to(user, data_home);
        build->prove({build->build_dir(), runtime});
        if (!mounted_as_the_user) {
            testing::give_to(user, build->data() / kInstallRecordFile);
            testing::give_to(user, build->data() / kTreeFileSystemsFile);
        }
        ASSERT_EQ(play()["ok"], true);
    }

    // A launch of p1 by a fresh start of the launcher as the user, once its game has ended.
    json play() const {
        const auto host = build->start({.run_under = testing::command_as(user), .program = host_program});
        json reply = build->play(*host, "p1");
        host->finish();
        return reply;
    }

    // The text of `file`, or none where it does not exist.
    static std::optional<std::string> text_of(const fs::path& file) {
        return fs::exists(file) ? std::optional(testing::read_file(file)) : std::nullopt;
    }

    // Two Plays in a row, each refused with `message`, with every one of `kept` (a file, or its
    // absence) left as it was: a refusal costs the install nothing and notes no drive.
    void expect_two_plays_refused(const std::string& message, const std::vector<fs::path>& kept) const {
        std::vector<std::optional<std::string>> before;
        for (const fs::path& file : kept) before.push_back(text_of(file));
        for (const char* which : {"the first Play", "a later Play"}) {
            const json refused = play();
            ASSERT_EQ(refused["ok"], false) << which << ": the build ran";
            EXPECT_EQ(refused["value"]["message"], message) << which << ": " << refused.dump();
            for (std::size_t at = 0; at < kept.size(); ++at) {
                EXPECT_EQ(text_of(kept[at]), before[at]) << which << " changed " << kept[at];
            }
        }
    }

    // Each way another file system comes into a tree: `mount` puts it there, `refusal` is what Play
    // then says, and once it is unmounted from `at` the build plays offline as before, its record
    // as it was.
    struct Intruder {
        const char* label;
        fs::path at;
        std::function<std::optional<std::string>()> mount;
        std::string refusal;
    };
    void expect_refused_until_gone(const std::vector<Intruder>& intruders) {
        const fs::path record_file = build->data() / kInstallRecordFile;
        for (const Intruder& intruder : intruders) {
            SCOPED_TRACE(intruder.label);
            const std::string record = testing::read_file(record_file);
            ASSERT_EQ(intruder.mount(), std::nullopt);
            const json refused = play();
            EXPECT_EQ(refused["ok"], false);
            EXPECT_EQ(refused["value"]["message"], intruder.refusal) << refused.dump();
            EXPECT_EQ(testing::read_file(record_file), record) << "the refusal cost the install its record";
            ASSERT_EQ(mounts.unmount(intruder.at), std::nullopt);
            const json back = play();
            EXPECT_EQ(back["ok"], true) << "refused once it was unmounted: " << back.dump();
        }
    }

private:
    int images_ = 0;
};

// Whatever another file system holds (a root's lost+found, a folder everyone may write), the launcher
// judges none of it: it says to unmount it, and keeps the record of the tree it was mounted in.
TEST_F(RemountedForAnOrdinaryUser, AFileSystemAtATreesFolderOrInsideItIsRefusedForWhatItIsAndCostsItNothing) {
    const fs::path data_drive = new_drive({"mkfs.ext4", "-q", "-F", "-L", "VORNDATA"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mounts.mount({"mount", data_drive.string(), data_home.string()}, data_home), std::nullopt);
    seed_record_and_play(false);
    if (HasFatalFailure()) return;

    const fs::path other_drive = new_drive({"mkfs.ext4", "-q", "-F"});
    ASSERT_FALSE(other_drive.empty());
    const auto tmpfs_for_everyone = [this](const fs::path& at) {
        return [this, at] { return mounts.mount({"mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", at.string()}, at); };
    };
    const std::string unmount = " - unmount it, then press Play again";
    const std::string java = (runtime / "bin/java").string();
    // A folder of the install's own drive, bound in the build's place: the drive's name is the
    // install's, the folder is not.
    const fs::path bound = data_home / "bound-copy";
    const auto cp = testing::system_program("cp");
    ASSERT_TRUE(cp);
    ASSERT_EQ(testing::run_quietly({*cp, "-rp", build->build_dir().string(), bound.string()}), 0);
    expect_refused_until_gone({
        {"another ext4 drive, as mkfs.ext4 made it, at the build's folder", build->build_dir(),
         [&] { return mounts.mount({"mount", other_drive.string(), build->build_dir().string()}, build->build_dir()); },
         "The launcher won't run " + program.string() +
             ": a file system other than the install's drive (label VORNDATA) is mounted at " +
             build->build_dir().string() + unmount},
        {"a tmpfs everyone may write, inside the build", build->build_dir() / "lib",
         tmpfs_for_everyone(build->build_dir() / "lib"),
         "The launcher won't run " + program.string() + ": a file system is mounted at " +
             (build->build_dir() / "lib").string() + unmount},
        {"a tmpfs everyone may write, inside the Java runtime", runtime / "lib", tmpfs_for_everyone(runtime / "lib"),
         "The launcher won't run " + java + ": a file system is mounted at " + (runtime / "lib").string() + unmount},
        {"a copy of the build on the install's drive, bound at the build's folder", build->build_dir(),
         [&] { return mounts.mount({"mount", "--bind", bound.string(), build->build_dir().string()}, build->build_dir()); },
         "The launcher won't run " + program.string() + ": a file system is mounted at " +
             build->build_dir().string() + unmount},
    });
}

// Where the user may not read a drive's device (no udev link names it), its serial cannot be read:
// a stick mounted at the build's folder is still another drive, and Play names the one it wants.
TEST_F(RemountedForAnOrdinaryUser, ADriveWhoseSerialCannotBeReadAtTheBuildsFolderIsAnotherDrive) {
    const fs::path data_drive = new_drive({"mkfs.exfat"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mount_exfat(data_drive, data_home), std::nullopt);
    // Recorded where the install's serial could be read; played where it cannot.
    seed_record_and_play(true);
    if (HasFatalFailure()) return;
    ASSERT_NE(testing::read_file(build->data() / kTreeFileSystemsFile).find("volume:"), std::string::npos)
        << "the install's drive was not named";

    const fs::path other_drive = new_drive({"mkfs.exfat"});
    ASSERT_FALSE(other_drive.empty());
    const auto cp = testing::system_program("cp");
    ASSERT_TRUE(cp);
    const fs::path copy = user.home / "copy";
    ASSERT_EQ(mount_exfat(other_drive, copy), std::nullopt);
    ASSERT_EQ(testing::run_quietly({*cp, "-rp", build->build_dir().string() + "/.", copy.string()}), 0);
    ASSERT_EQ(mounts.unmount(copy), std::nullopt);
    expect_refused_until_gone({
        {"another exFAT stick with a copy of the build, at the build's folder", build->build_dir(),
         [&] { return mount_exfat(other_drive, build->build_dir()); },
         "The launcher won't run " + program.string() + ": a file system other than the install's drive (serial " +
             blkid_uuid(data_drive) + ") is mounted at " + build->build_dir().string() +
             " - unmount it, then press Play again"},
    });
}

// An install recorded by an older version on a drive whose serial it could not read names no drive
// for its build: the launcher cannot tell a stick at the build's folder from the install's own, so
// it takes none for the install's, at the first Play or any later one, and says to unmount it.
TEST_F(RemountedForAnOrdinaryUser, AnInstallRecordedWithNoDriveNamedTakesNoStickAtItsBuildsFolderForItsOwn) {
    const fs::path data_drive = new_drive({"mkfs.exfat"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mount_exfat(data_drive, data_home), std::nullopt);
    seed_record_and_play(true);
    if (HasFatalFailure()) return;
    const fs::path other_drive = exfat_stick_with_a_copy_of_the_build();
    if (HasFailure()) return;

    const fs::path record_file = build->data() / kInstallRecordFile;
    const fs::path named = build->data() / kTreeFileSystemsFile;
    struct Form {
        const char* label;
        std::optional<std::string> file;
    };
    const Form forms[] = {
        {"no file of the drives, as versions before they were named left", std::nullopt},
        {"the drives' file of a version that could not read the serial", R"({"trees":{}})"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.label);
        if (form.file) {
            testing::write_file(named, *form.file);
        } else {
            ASSERT_TRUE(fs::remove(named));
        }
        ASSERT_EQ(mount_exfat(other_drive, build->build_dir()), std::nullopt);
        expect_two_plays_refused("The launcher won't run " + program.string() + ": a file system is mounted at " +
                                     build->build_dir().string() +
                                     " - unmount it, then press Play again; if the install lies on that drive, use "
                                     "Verify files on this profile",
                                 {record_file, named});
        ASSERT_EQ(mounts.unmount(build->build_dir()), std::nullopt);
        const json back = play();
        EXPECT_EQ(back["ok"], true) << "refused once the stick was unmounted: " << back.dump();
    }
}

// An older version noted where a drive it could not name was mounted, and nothing else, when a Play
// found one at the build's folder: whatever stick that was, the note names no drive. A stick there
// with a changed program is refused with what to do, at the first Play and a later one, the record
// as it was; once the stick is gone the build plays, and its drive is noted by what it is.
TEST_F(RemountedForAnOrdinaryUser, ANoteOfAnUnnamedDriveAtTheBuildsFolderTakesNoStickThereForTheInstalls) {
    const fs::path data_drive = new_drive({"mkfs.exfat"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mount_exfat(data_drive, data_home), std::nullopt);
    seed_record_and_play(true);
    if (HasFatalFailure()) return;
    const fs::path other_drive = exfat_stick_with_a_copy_of_the_build();
    if (HasFailure()) return;
    // The stick's program changed, its size and time kept, as a copy made to pass for the build's.
    const fs::path copy = user.home / "copy";
    ASSERT_EQ(mount_exfat(other_drive, copy), std::nullopt);
    {
        const fs::path changed = copy / "vornclient";
        const auto written = fs::last_write_time(changed);
        std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-1, std::ios::end);
        const char last = static_cast<char>(file.get());
        file.seekp(-1, std::ios::end);
        file.put(static_cast<char>(~last));
        file.close();
        fs::last_write_time(changed, written);
    }
    ASSERT_EQ(mounts.unmount(copy), std::nullopt);

    const fs::path record_file = build->data() / kInstallRecordFile;
    const fs::path named = build->data() / kTreeFileSystemsFile;
    const std::string note = R"({"drives":{"builds/stable":{"mounted_at":"builds/stable"}},"trees":{}})";
    testing::write_file(named, note);
    ASSERT_EQ(mount_exfat(other_drive, build->build_dir()), std::nullopt);
    expect_two_plays_refused("The launcher won't run " + program.string() + ": a file system is mounted at " +
                                 build->build_dir().string() +
                                 " - unmount it, then press Play again; if the install lies on that drive, use Verify "
                                 "files on this profile",
                             {record_file, named});
    ASSERT_EQ(mounts.unmount(build->build_dir()), std::nullopt);
    const json back = play();
    EXPECT_EQ(back["ok"], true) << "refused once the stick was unmounted: " << back.dump();
    const json noted = json::parse(testing::read_file(named));
    EXPECT_FALSE(noted["drives"]["builds/stable"].contains("mounted_at")) << noted.dump();
}

// An install an older version recorded names its drive but not where it was mounted: a folder of
// that drive bound at the build's folder, the folder itself or a copy, names itself as the install's
// drive all the same. It is refused as a mount at every Play, and its place is never noted, so that
// a copy bound there later is refused as a mount too.
TEST_F(RemountedForAnOrdinaryUser, AFolderBoundAtTheBuildsFolderIsAMountUnderARecordOfItsDriveAlone) {
    const fs::path data_drive = new_drive({"mkfs.ext4", "-q", "-F", "-L", "VORNDATA"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mounts.mount({"mount", data_drive.string(), data_home.string()}, data_home), std::nullopt);
    seed_record_and_play(false);
    if (HasFatalFailure()) return;
    const fs::path bound = data_home / "bound-copy";
    const auto cp = testing::system_program("cp");
    ASSERT_TRUE(cp);
    ASSERT_EQ(testing::run_quietly({*cp, "-rp", build->build_dir().string(), bound.string()}), 0);

    const fs::path record_file = build->data() / kInstallRecordFile;
    const fs::path named = build->data() / kTreeFileSystemsFile;
    // What that version wrote: the file systems alone.
    const std::string older = json{{"trees", json::parse(testing::read_file(named))["trees"]}}.dump();
    testing::write_file(named, older);
    const std::string unmount = "The launcher won't run " + program.string() + ": a file system is mounted at " +
                                build->build_dir().string() + " - unmount it, then press Play again";
    struct Bind {
        const char* label;
        fs::path from;
        // Whether a Play without it notes the drive first, as this version notes it.
        bool noted_first;
        std::string refusal;
    };
    const Bind binds[] = {
        {"the build's folder onto itself, under the older record", build->build_dir(), false,
         unmount + "; if the install lies on that drive, use Verify files on this profile"},
        {"then a copy on the install's drive, under the older record", bound, false,
         unmount + "; if the install lies on that drive, use Verify files on this profile"},
        {"then a copy, once a Play noted the drive", bound, true, unmount},
    };
    for (const Bind& bind : binds) {
        SCOPED_TRACE(bind.label);
        if (bind.noted_first) {
            ASSERT_EQ(play()["ok"], true);
            ASSERT_NE(testing::read_file(named), older) << "the Play noted no drive";
        }
        ASSERT_EQ(mounts.mount({"mount", "--bind", bind.from.string(), build->build_dir().string()},
                               build->build_dir()),
                  std::nullopt);
        expect_two_plays_refused(bind.refusal, {record_file, named});
        ASSERT_EQ(mounts.unmount(build->build_dir()), std::nullopt);
    }
    EXPECT_EQ(play()["ok"], true) << "refused once the bind was gone";
}

// After an upgrade from a version that named the install's file system but not where its drive was
// mounted, the install's own stick at a folder of the data folder, its serial unreadable to the
// user, is where the install's may lie: its files are compared, and where it is mounted is not
// noted on that guess.
TEST_F(RemountedForAnOrdinaryUser, TheInstallsOwnStickInsideTheDataFolderPlaysAfterAnUpgradeWhileItsSerialIsUnreadable) {
    const fs::path data_drive = new_drive({"mkfs.ext4", "-q", "-F", "-L", "VORNDATA"});
    ASSERT_FALSE(data_drive.empty());
    ASSERT_EQ(mounts.mount({"mount", data_drive.string(), data_home.string()}, data_home), std::nullopt);
    const fs::path builds = build->data() / "builds";
    fs::create_directories(builds);
    testing::give_to(user, data_home);
    const fs::path stick = new_drive({"mkfs.exfat", "-L", "BUILDS"});
    ASSERT_FALSE(stick.empty());
    ASSERT_EQ(mount_exfat(stick, builds), std::nullopt);
    // Recorded where the stick's serial could be read.
    seed_record_and_play(false);
    if (HasFatalFailure()) return;
    const fs::path named = build->data() / kTreeFileSystemsFile;
    const json noted = json::parse(testing::read_file(named));
    ASSERT_EQ(noted["drives"]["builds/stable"]["mounted_at"], "builds") << noted.dump();
    ASSERT_EQ(noted["drives"]["builds/stable"]["serial"], blkid_uuid(stick)) << noted.dump();

    // What that version wrote: the file systems alone.
    testing::write_file(named, json{{"trees", noted["trees"]}}.dump());
    for (const char* which : {"the first Play", "a later Play"}) {
        const json reply = play();
        EXPECT_EQ(reply["ok"], true) << which << ": " << reply.dump();
        const json after = json::parse(testing::read_file(named));
        EXPECT_EQ(after["trees"], noted["trees"]) << which;
        EXPECT_FALSE(after.contains("drives") && after["drives"].contains("builds/stable"))
            << which << " noted the stick's place on a guess: " << after.dump();
    }
    // Its files are still compared.
    std::ofstream(program, std::ios::app) << '\n';
    const json written = play();
    EXPECT_EQ(written["ok"], false);
    EXPECT_EQ(written["value"]["message"], "The launcher won't run " + program.string() +
                                               ": it changed since the install or the last Verify files - " +
                                               kRepair)
        << written.dump();

    // The build's own folder is where a copy on another stick would be put: no place of the
    // install's drive, refused whatever its files.
    const fs::path other = new_drive({"mkfs.exfat", "-L", "OTHER"});
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(mount_exfat(other, build->build_dir()), std::nullopt);
    const json refused = play();
    EXPECT_EQ(refused["value"]["message"], "The launcher won't run " + program.string() +
                                               ": a file system other than the install's drive (serial " +
                                               blkid_uuid(stick) + ") is mounted at " +
                                               build->build_dir().string() + " - unmount it, then press Play again")
        << refused.dump();
}

// A drive's label is shown as the user reads it, whatever its maker put in it; a UUID of zeros, as
// some disk images carry, names no drive.
TEST_F(RemountedForAnOrdinaryUser, ARefusalNamesTheInstallsDriveByWhatTheUserCanRead) {
    struct Drive {
        const char* label;
        std::vector<std::string> mkfs;
        std::string wanted;
    };
    const Drive drives[] = {
        {"a label with a right-to-left override and an isolate's end",
         {"mkfs.ext4", "-q", "-F", "-L", "VORN\u202EDATA\u2069"},
         "other than the install's drive (label VORNDATA)"},
        {"no label and a UUID of zeros", {"mkfs.ext4", "-q", "-F", "-U", "clear"}, "other than the install's"},
    };
    const fs::path other_drive = new_drive({"mkfs.ext4", "-q", "-F"});
    ASSERT_FALSE(other_drive.empty());
    for (const Drive& drive : drives) {
        SCOPED_TRACE(drive.label);
        const fs::path data_drive = new_drive(drive.mkfs);
        ASSERT_FALSE(data_drive.empty());
        ASSERT_EQ(mounts.mount({"mount", data_drive.string(), data_home.string()}, data_home), std::nullopt);
        seed_record_and_play(false);
        if (HasFatalFailure()) return;
        expect_refused_until_gone({
            {"another ext4 drive at the build's folder", build->build_dir(),
             [&] {
                 return mounts.mount({"mount", other_drive.string(), build->build_dir().string()}, build->build_dir());
             },
             "The launcher won't run " + program.string() + ": a file system " + drive.wanted + " is mounted at " +
                 build->build_dir().string() + " - unmount it, then press Play again"},
        });
        ASSERT_EQ(mounts.unmount(data_home), std::nullopt);
    }
}

}  // namespace
}  // namespace vorn
