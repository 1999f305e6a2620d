#include "fsutil/file_system_identity.h"

#include <sys/vfs.h>

#include <gtest/gtest.h>

#include "fsutil/lasting_identity.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A mount table as the kernel writes it: optional fields of any number before the lone "-", and a
// space in a path or a source written as "\040".
constexpr std::string_view kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "95 22 0:48 / /home rw,relatime shared:45 master:3 - btrfs /dev/sda1 rw,subvolid=257,subvol=/home\n"
    "131 95 0:63 / /media/you/My\\040Stick rw,nosuid,nodev,relatime - fuseblk /dev/sdb1 rw,user_id=0,allow_other\n"
    "140 22 0:70 / /mnt/share rw,relatime - nfs4 nas:/export/my\\040games rw,vers=4.2\n"
    "150 22 0:71 / /mnt/odd rw,relatime\n"
    "1500 22 0:72 / /mnt/high rw - tmpfs tmpfs rw\n";

TEST(FileSystemIdentity, TheMountTableNamesEachMountsTypeAndSource) {
    struct Case {
        const char* label;
        std::uint64_t mount_id;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"a mount with one optional field", 22, std::pair{"ext4", "/dev/nvme0n1p2"}},
        {"a mount with two optional fields", 95, std::pair{"btrfs", "/dev/sda1"}},
        {"a mount point with a space", 131, std::pair{"fuseblk", "/dev/sdb1"}},
        {"a source with a space", 140, std::pair{"nfs4", "nas:/export/my games"}},
        {"a line cut off before its type", 150, std::nullopt},
        {"a mount the table does not hold", 15, std::nullopt},
        {"an id that only begins like another's", 1, std::nullopt},
        {"an id of four digits", 1500, std::pair{"tmpfs", "tmpfs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = find_mount(kMountInfo, c.mount_id);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->mount_id, c.mount_id);
        EXPECT_EQ(found->type, c.expected->first);
        EXPECT_EQ(found->source, c.expected->second);
    }
}

TEST(FileSystemIdentity, TheMountTableListsEveryMountPoint) {
    const std::vector<fs::path> expected = {"/", "/home", "/media/you/My Stick", "/mnt/share", "/mnt/odd",
                                            "/mnt/high"};
    EXPECT_EQ(mount_points_in(kMountInfo), expected);
    EXPECT_EQ(mount_points_in(""), std::vector<fs::path>{});
    EXPECT_EQ(mount_points_in("7 1 0:5 /\n"), std::vector<fs::path>{}) << "a line cut off before its mount point";
}

// A folder on another kind of file system than the one recorded is another drive, its name read or not.
TEST(FileSystemIdentity, EachKindOfNameBelongsToItsKindsOfFileSystem) {
    constexpr std::uint64_t ext4 = 0xEF53;
    constexpr std::uint64_t btrfs = 0x9123683E;
    constexpr std::uint64_t tmpfs = 0x01021994;
    constexpr std::uint64_t nfs = 0x6969;
    struct Case {
        const char* label;
        std::uint64_t type;
        const char* identity;
        bool may;
    };
    const Case cases[] = {
        {"ext4 by its id", ext4, "fsid:77c59e4638e5b997", true},
        {"btrfs by its id", btrfs, "fsid:77c59e4638e5b997", true},
        {"a FUSE drive where ext4 was", kFuseMagic, "fsid:77c59e4638e5b997", false},
        {"FAT where ext4 was", kMsdosMagic, "fsid:77c59e4638e5b997", false},
        {"exFAT through FUSE by its serial", kFuseMagic, "volume:eb259c32", true},
        {"the kernel's exFAT by its serial", kExfatMagic, "volume:eb259c32", true},
        {"ext4 where a stick was", ext4, "volume:eb259c32", false},
        {"a share where a stick was", nfs, "volume:eb259c32", false},
        {"a share by its source", nfs, "share:nfs4 nas:/export", true},
        {"FUSE by its source", kFuseMagic, "share:fuse.sshfs host:", true},
        {"tmpfs where a share was", tmpfs, "share:nfs4 nas:/export", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(may_be_named_as(c.type, c.identity), c.may);
    }
}

// The user matches the name a refusal gives with what blkid and the file manager show.
TEST(FileSystemIdentity, AVolumesNameIsWrittenAsBlkidShowsIt) {
    EXPECT_EQ(volume_serial_text("eb259c32"), "EB25-9C32") << "FAT and exFAT";
    EXPECT_EQ(volume_serial_text("0123456789abcdef"), "0123456789ABCDEF") << "NTFS";
    EXPECT_EQ(volume_serial_text("0d1f2e3c4b5a69788a9b0c1d2e3f4a5b"), "0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b");
    // Every drive made without a name of its own carries these: they tell the user nothing.
    EXPECT_EQ(volume_serial_text("00000000"), "") << "FAT and exFAT";
    EXPECT_EQ(volume_serial_text("0000000000000000"), "") << "NTFS";
    EXPECT_EQ(volume_serial_text("00000000000000000000000000000000"), "") << "a UUID";
    EXPECT_EQ(volume_serial_text("00000001"), "0000-0001");
}

// One volume is read through udev's links, libblkid or the kernel, each writing it its own way.
TEST(FileSystemIdentity, AVolumesNameIsOneTextHoweverItWasRead) {
    EXPECT_EQ(volume_name_text("ABCD-1234"), "abcd1234");
    EXPECT_EQ(volume_name_text("0d1f2e3c-4b5a-6978-8a9b-0c1d2e3f4a5b"),
              volume_name_text("0D1F2E3C4B5A69788A9B0C1D2E3F4A5B"));
    EXPECT_EQ(volume_name_text(""), std::nullopt);
    EXPECT_EQ(volume_name_text("--"), std::nullopt);
    EXPECT_EQ(volume_name_text("ABCD-12\\x2f34"), std::nullopt) << "udev's escape is not a name";
}

// What the tests of remounted drives cannot show on a machine that mounts nothing: two folders of
// one file system share its name, which says nothing of its device number, and only a mount's root
// is one.
TEST(FileSystemIdentity, FoldersOfOneFileSystemShareItsName) {
    const testing::TempDir dir = testing::TempDir::outside_system_temp();
    fs::create_directories(dir / "a/b");
    const FileSystemIdentity top = file_system_identity(dir.path());
    const FileSystemIdentity inner = file_system_identity(dir / "a/b");
    EXPECT_EQ(top.kind, inner.kind);
    EXPECT_EQ(top.text, inner.text);
    struct statfs found {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &found), 0);
    if (found.f_type == 0xEF53 || found.f_type == 0x9123683E) {
        EXPECT_EQ(top.kind, FileSystemIdentity::Kind::Known);
        EXPECT_TRUE(top.text.starts_with("fsid:")) << top.text;
    }
    EXPECT_TRUE(is_mount_root("/"));
    EXPECT_FALSE(is_mount_root(dir / "a"));
    EXPECT_FALSE(is_btrfs_subvolume_in_place(dir / "a"));
}

}  // namespace
}  // namespace vorn
