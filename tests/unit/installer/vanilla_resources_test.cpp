// Unpacking the game's resources from client.jar: which entries leave the archive, where they
// land, the CRC check, the marker and the working folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "installer/vanilla_resources.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipItem;

// Builds small zip archives in a temporary folder, has them unpacked as a client.jar, and compares
// the resulting tree with what should be there. The fixture fixes the layout: the jar, the
// resources folder and the partial working folder are siblings, and extract() runs the unpacking
// with its default size bound. Refused archives must leave the previous resources as they were,
// while successful ones replace the folder whole and leave a marker in it. This hash only feeds
// that marker; archives with different contents are all unpacked under it, so it is not compared
// with the jar.
constexpr std::string_view kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Lists regular files only, as sorted paths with forward slashes, so comparisons do not depend on
// the order of directory iteration. An empty folder does not show up, and a missing root gives an
// empty list.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sets the CRC-32 of every entry, in its local header and in the central directory, to a wrong value.
std::string with_broken_crc(std::string archive) {
    // Finds headers by scanning the raw bytes for their signature, so the entries' own data must
    // not contain those four bytes. XOR with a nonzero value changes the byte whatever it was,
    // which guarantees a wrong CRC.
    auto clobber = [&](std::string_view signature, std::size_t crc_offset) {
        for (std::size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
            archive[at + crc_offset] = static_cast<char>(archive[at + crc_offset] ^ 0x5A);
        }
    };
    // The CRC-32 field lies 14 bytes into a local header and 16 into a central directory record.
    // Both copies get the same change, so they still agree with each other and only the data
    // contradicts them.
    clobber(std::string_view("PK\x03\x04", 4), 14);
    clobber(std::string_view("PK\x01\x02", 4), 16);
    return archive;
}

// Sets the uncompressed size every entry declares, in its local header and in the central
// directory, leaving its data and CRC-32 as they are.
std::string with_declared_size(std::string archive, std::uint32_t size) {
    auto set = [&](std::string_view signature, std::size_t size_offset) {
        for (std::size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
            // Zip fields are little-endian: a size of 10 is written as the bytes 0A 00 00 00.
            for (std::size_t b = 0; b < 4; ++b)
                archive[at + size_offset + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
        }
    };
    set(std::string_view("PK\x03\x04", 4), 22);
    set(std::string_view("PK\x01\x02", 4), 24);
    return archive;
}

class VanillaResources : public ::testing::Test {
protected:
    void write_jar(const std::vector<ZipItem>& items) { testing::write_file(jar, testing::make_zip(items)); }
    Result<void> extract() { return extract_vanilla_resources(resources, jar, resources_marker(kSha1)); }

    TempDir dir;
    // The paths are built from one another in declaration order, so dir must stay first and
    // versions must come before the three paths below it.
    fs::path versions = dir / "versions" / "26.3";
    fs::path jar = versions / "client.jar";
    fs::path resources = versions / "resources";
    fs::path partial = versions / "resources.partial";
};

TEST(VanillaResourceSelection, OnlyTheGameTreesAndTwoRootFiles) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> path;
    };
    // Dot segments are resolved before the tree is judged: assets/x/../y.png becomes assets/y.png,
    // and assets/../pack.mcmeta counts as the root file. Names that climb above the root, start
    // with a separator or carry a drive letter give no path, and neither do directory entries.
    // Matching is case-sensitive and needs the whole folder name, so assetsX and datapack stay
    // out.
    const Case cases[] = {
        {"assets/minecraft/lang/en_us.json", "assets/minecraft/lang/en_us.json"},
        {"data/minecraft/recipe/x.json", "data/minecraft/recipe/x.json"},
        {"pack.mcmeta", "pack.mcmeta"},
        {"version.json", "version.json"},
        {"./assets/./a.png", "assets/a.png"},
        {"assets/x/../y.png", "assets/y.png"},
        {"assetsX/a.png", std::nullopt},
        {"Assets/a.png", std::nullopt},
        {"DATA/a.json", std::nullopt},
        {"datapack/a.json", std::nullopt},
        {"net/minecraft/Main.class", std::nullopt},
        {"META-INF/MANIFEST.MF", std::nullopt},
        {"assets/", std::nullopt},
        {"assets/minecraft/", std::nullopt},
        {"assets\\", std::nullopt},
        {"assets", std::nullopt},  // a root file named like the tree
        {"../assets/a.png", std::nullopt},
        {"assets/../../a.png", std::nullopt},
        {"/assets/a.png", std::nullopt},
        {"\\assets\\a.png", std::nullopt},
        {"C:assets/a.png", std::nullopt},
        {"c:/assets/a.png", std::nullopt},
        {"assets/../pack.mcmeta", "pack.mcmeta"},
    };
    for (const auto& c : cases) {
        auto got = selected_resource_path(c.name);
        if (c.path) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.path) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name << " -> " << got.value_or("");
        }
    }
}

TEST_F(VanillaResources, UnpacksTheSelectionSwapsItInAndWritesTheMarker) {
    write_jar({{"assets/", ""},
               {"assets/minecraft/textures/a.png", "png"},
               {"data/minecraft/tags/b.json", "{}"},
               {"pack.mcmeta", "meta"},
               {"version.json", "{\"id\":\"26.3\"}"},
               {"assetsX/c.png", "no"},
               {"net/minecraft/Main.class", "no"},
               {"../escape.txt", "no"},
               {"assets/../../escape2.txt", "no"},
               {"/abs.txt", "no"}});
    // Remains of an interrupted run. Neither this file nor the stale one below may appear in the
    // result: the working folder has to be emptied first, and the swap has to replace the old
    // folder, not merge into it.
    testing::write_file(partial / "leftover.txt", "old");
    testing::write_file(resources / "stale.txt", "old");

    ASSERT_TRUE(extract());

    EXPECT_EQ(files_below(resources),
              (std::vector<std::string>{".extracted", "assets/minecraft/textures/a.png", "data/minecraft/tags/b.json",
                                        "pack.mcmeta", "version.json"}));
    EXPECT_EQ(testing::read_file(resources / "assets/minecraft/textures/a.png"), "png");
    EXPECT_EQ(testing::read_file(resources / ".extracted"), "2:" + std::string(kSha1));
    EXPECT_FALSE(fs::exists(partial));
    // Nothing beside or above the versions folder.
    EXPECT_EQ(files_below(dir.path()),
              (std::vector<std::string>{"versions/26.3/client.jar", "versions/26.3/resources/.extracted",
                                        "versions/26.3/resources/assets/minecraft/textures/a.png",
                                        "versions/26.3/resources/data/minecraft/tags/b.json",
                                        "versions/26.3/resources/pack.mcmeta", "versions/26.3/resources/version.json"}));
}

TEST_F(VanillaResources, AnEntryOfManyPiecesArrivesWhole) {
    std::string big;
    // Runs just past 196731 bytes, so the entry spans three full 64 KiB blocks and a short rest.
    // The changing hex text makes a lost, repeated or swapped piece visible.
    for (std::size_t i = 0; big.size() < 3 * 64 * 1024 + 123; ++i) big += fmt::format("{:08x}", i * 2654435761u);
    write_jar({{"assets/minecraft/sounds/big.ogg", big}, {"pack.mcmeta", "meta"}});

    ASSERT_TRUE(extract());

    // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
    EXPECT_TRUE(testing::read_file(resources / "assets/minecraft/sounds/big.ogg") == big);
    EXPECT_EQ(testing::read_file(resources / "pack.mcmeta"), "meta");
}

TEST_F(VanillaResources, AnArchiveBeyondTheBoundIsRefusedAndLeavesNothingHalfDone) {
    const std::string piece(600, 'x');
    struct Case {
        const char* label;
        std::string archive;
        std::uint64_t bound;
        bool refused;
    };
    // The bound is inclusive: two entries of 600 bytes pass at 1200 and fail at 1000. In the last
    // case the declared size of 10 would fit easily, so the refusal has to come from the bytes
    // really unpacked.
    const Case cases[] = {
        {"within the bound", testing::make_zip({{"assets/a", piece}, {"assets/b", piece}}), 1200, false},
        {"two entries beyond it together", testing::make_zip({{"assets/a", piece}, {"assets/b", piece}}), 1000, true},
        {"entries outside the selection do not count",
         testing::make_zip({{"assets/a", piece}, {"net/Big.class", std::string(5000, 'y')}}), 1000, false},
        {"an entry holding more than it declares",
         with_declared_size(testing::make_zip({{"assets/a", std::string(200 * 1024, 'z')}}), 10), 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the jar and resources of the previous case, whose unpacked files would otherwise
        // spoil the check for kept.txt alone.
        fs::remove_all(versions);
        testing::write_file(jar, c.archive);
        testing::write_file(resources / "kept.txt", "old");

        auto result = extract_vanilla_resources(resources, jar, resources_marker(kSha1), c.bound);

        EXPECT_FALSE(fs::exists(partial));
        if (!c.refused) {
            ASSERT_TRUE(result) << app_error_message(result.error());
            EXPECT_EQ(testing::read_file(resources / "assets/a"), piece);
            continue;
        }
        EXPECT_FALSE(result);
        // The expectation above does not end the test, so an archive wrongly accepted skips the
        // reads of error() and the remaining cases still run.
        if (result) continue;
        EXPECT_EQ(result.error().kind, ErrorKind::Invalid) << app_error_message(result.error());
        // The old folder is untouched and has gained no marker, so a later install will not take
        // it for unpacked.
        EXPECT_EQ(files_below(resources), std::vector<std::string>{"kept.txt"});
    }
}

// A damaged entry is reported as Io, whereas a file that is no zip at all, in the next test, is
// Invalid.
TEST_F(VanillaResources, ACrcMismatchFailsAndKeepsTheOldFolder) {
    testing::write_file(jar, with_broken_crc(testing::make_zip({{"assets/a.txt", std::string(4096, 'a')}})));
    testing::write_file(resources / "kept.txt", "old");

    auto result = extract();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
    EXPECT_EQ(testing::read_file(resources / "kept.txt"), "old");
}

TEST_F(VanillaResources, AFileThatIsNoArchiveIsInvalidAndKeepsTheOldFolder) {
    testing::write_file(jar, "this is not a zip archive");
    testing::write_file(resources / "kept.txt", "old");

    auto result = extract();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Invalid);
    EXPECT_EQ(testing::read_file(resources / "kept.txt"), "old");
}

// No jar was written, so the path does not exist.
TEST_F(VanillaResources, AMissingJarIsAnIoError) {
    auto result = extract();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
}

TEST_F(VanillaResources, AMatchingMarkerSparesTheWorkAnyOtherExtractsAgain) {
    Runtime runtime;
    write_jar({{"pack.mcmeta", "meta"}});
    struct Case {
        std::string marker;
        bool extracted;
        // Defaults to false so that only the verifying case has to name it.
        bool verify = false;
    };
    // A marker spares the work only if it is the prefix 2: followed by the hash in the same letter
    // case; a trailing newline is tolerated. A bare hash, another prefix or an empty marker leads
    // to a new extraction.
    const Case cases[] = {
        {"2:" + std::string(kSha1), false},
        {"2:" + std::string(kSha1) + "\n", false},
        {"2:" + std::string(kSha1), true, true},  // a verifying install trusts no marker
        {"2:0123456789ABCDEF0123456789ABCDEF01234567", true},  // other letter case
        {std::string(kSha1), true},
        {"1:" + std::string(kSha1), true},
        {"", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(resources);
        testing::write_file(resources / ".extracted", c.marker);
        // Tells the two outcomes apart: extraction replaces the whole folder, so this file
        // survives only when the work was skipped. The jar's pack.mcmeta shows the opposite.
        testing::write_file(resources / "by-hand.txt", "mine");

        auto done = testing::run_task(
            runtime, ensure_vanilla_resources(runtime.blocking(), jar, std::string(kSha1), resources, c.verify));
        ASSERT_TRUE(done && *done) << c.marker;
        EXPECT_EQ(fs::exists(resources / "by-hand.txt"), !c.extracted) << c.marker;
        EXPECT_EQ(fs::exists(resources / "pack.mcmeta"), c.extracted) << c.marker;
    }
}

}  // namespace
}  // namespace vorn
