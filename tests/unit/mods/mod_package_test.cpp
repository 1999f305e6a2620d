/*
 * Checks what makes a file an acceptable mod package: a zip with a valid vorn.mod.json at its root
 * and, where a checksum list is present, an exact match between that list and the entries. Tests
 * build archives in memory, sometimes with a deliberate fault, and outcome() turns the verdict
 * into one line of text to compare. One test works on an open file instead, to show that verifying
 * and hashing stop at a given length even when the file has grown. The last two cover the rules
 * for package file names and for values given as one text or a list.
 */
#include "mods/mod_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fsutil/file_hash.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

using testing::checksum_line;
using testing::make_mod_package;
using testing::make_zip;
using testing::ZipItem;

constexpr const char* kManifest = R"({"id": "cool-mod", "version": "1.0"})";

// The package's result as one comparable text: "ok" or "<kind>: <detail>".
std::string outcome(const std::string& package) {
    auto verified = verify_mod_package(package);
    if (verified) return "ok";
    return std::string(error_kind_name(verified.error().kind)) + ": " + verified.error().detail;
}

TEST(VerifyModPackage, ManifestRules) {
    const std::string bom = "\xEF\xBB\xBF";
    // One letter and 63 more make 64 characters, the longest id accepted; the table adds one more
    // "b" to reach 65. At the other end "ab" passes and "a" does not.
    std::string id64 = "a" + std::string(63, 'b');
    // The manifest's name is matched exactly, in case and in place. A repeated top-level key is
    // refused, not merged. With an empty id and a blank version the id is reported, so it is
    // judged first. The last case gives the fields by position in a list, which is accepted.
    const std::pair<std::vector<ZipItem>, std::string> cases[] = {
        {{{"vorn.mod.json", kManifest}, {"main.lua", "x"}}, "ok"},
        {{{"main.lua", "x"}}, "invalid: This file is not a Vorn mod (no vorn.mod.json at its root)"},
        {{{"mod/vorn.mod.json", kManifest}}, "invalid: This file is not a Vorn mod (no vorn.mod.json at its root)"},
        {{{"Vorn.mod.json", kManifest}}, "invalid: This file is not a Vorn mod (no vorn.mod.json at its root)"},
        {{{"vorn.mod.json", bom + kManifest}}, "invalid: vorn.mod.json is invalid: expected value at line 1 column 1"},
        {{{"vorn.mod.json", R"({"id": "ab", "version": "1", "id": "cd"})"}}, "invalid: vorn.mod.json is invalid: duplicate field `id`"},
        {{{"vorn.mod.json", R"({"id": "ab"})"}}, "invalid: vorn.mod.json is invalid: missing field `version`"},
        {{{"vorn.mod.json", R"({"id": "ab", "version": "1"} x)"}}, "invalid: vorn.mod.json is invalid"},
        {{{"vorn.mod.json", R"({"id": "ab", "version": "1"})"}}, "ok"},
        {{{"vorn.mod.json", R"({"id": ")" + id64 + R"(", "version": "1"})"}}, "ok"},
        {{{"vorn.mod.json", R"({"id": ")" + id64 + R"(b", "version": "1"})"}}, "invalid: Invalid mod id `" + id64 + "b`"},
        {{{"vorn.mod.json", R"({"id": "a", "version": "1"})"}}, "invalid: Invalid mod id `a`"},
        {{{"vorn.mod.json", R"({"id": "1abc", "version": "1"})"}}, "invalid: Invalid mod id `1abc`"},
        {{{"vorn.mod.json", R"({"id": "Abc", "version": "1"})"}}, "invalid: Invalid mod id `Abc`"},
        {{{"vorn.mod.json", R"({"id": "my.mod", "version": "1"})"}}, "invalid: Invalid mod id `my.mod`"},
        {{{"vorn.mod.json", R"({"id": "", "version": " "})"}}, "invalid: Invalid mod id ``"},
        {{{"vorn.mod.json", R"({"id": "ab", "version": "   "})"}}, "invalid: vorn.mod.json has no version"},
        {{{"vorn.mod.json", R"(["ab", "1"])"}}, "ok"},
    };
    for (const auto& [items, expected] : cases) {
        const std::string got = outcome(make_zip(items));
        // Compares the start of the text, since some parser messages go on with details the table
        // does not spell out.
        EXPECT_TRUE(got.starts_with(expected)) << items.front().content << "\n  got: " << got;
    }
    EXPECT_TRUE(outcome("not a zip at all").starts_with("invalid: not a valid package: ")) << outcome("x");
    EXPECT_EQ(outcome(""), "invalid: not a valid package: Not a zip archive") << "no bytes hold no archive";
}

TEST(VerifyModPackage, GivesTheManifestAsParsed) {
    // Null counts as absent for the optional fields, and an unknown key is passed over. The
    // version keeps its surrounding spaces: the check refuses a blank one but does not trim.
    auto metadata = verify_mod_package(make_mod_package(
        R"({"id": "ab", "version": " 1.0 ", "name": null, "depends": null, "breaks": null, "provides": null,
            "schemaVersion": 1})"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->version, " 1.0 ");
    EXPECT_EQ(metadata->name, std::nullopt);
    EXPECT_TRUE(metadata->depends.empty() && metadata->breaks.empty() && metadata->provides.empty());

    // Inside "depends" a repeated key is allowed and the later value wins, unlike a repeated field
    // of the manifest itself. A requirement may be a list as well as a text.
    auto with_maps = verify_mod_package(make_mod_package(
        R"({"id": "ab", "version": "1", "depends": {"z": "*", "b": ">=1", "b": ["1", "2"]}, "provides": ["x"]})"));
    ASSERT_TRUE(with_maps);
    EXPECT_EQ(write_json(*with_maps).dump(),
              R"({"id":"ab","version":"1","name":null,"depends":{"b":["1","2"],"z":"*"},"breaks":{},"provides":["x"]})");
}

TEST(VerifyModPackage, ChecksumLists) {
    const std::string lua = "print('hi')\n";
    const std::string data = "payload";
    // Packs the manifest, main.lua, the extra entries and then the given list, using make_zip so
    // that the list can be wrong on purpose. The order matters for which fault is met first.
    auto with_list = [&](std::string list, std::vector<ZipItem> extra = {}) {
        std::vector<ZipItem> items{{"vorn.mod.json", kManifest}, {"main.lua", lua}};
        for (auto& item : extra) items.push_back(std::move(item));
        items.push_back({"META-INF/vorn.sha256", std::move(list)});
        return outcome(make_zip(items));
    };
    auto upper = [](std::string s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string manifest_line = checksum_line("vorn.mod.json", kManifest);
    const std::string lua_line = checksum_line("main.lua", lua);
    const std::string lua_digest = hash_bytes_hex(lua, HashKind::Sha256);

    struct Case {
        const char* label;
        std::string result;
        std::string expected;
    };
    // A line is a digest of 64 hex digits, exactly two spaces and a name; case, line endings,
    // blank lines and outer padding do not matter, and backslashes match slashes on either side.
    // The archive's entries are walked first, then list lines that matched no entry are reported.
    // So a missing main.lua line is reported before the leftover "gone.txt", and "B.txt" before
    // "b.txt" because capital letters have lower byte values. Folders and the list itself are not
    // looked up, so a line for either is a leftover.
    const Case cases[] = {
        {"a plain list", with_list(manifest_line + lua_line), "ok"},
        {"upper case, CRLF, blank lines, padding", with_list("\r\n  " + upper(hash_bytes_hex(kManifest, HashKind::Sha256)) + "  vorn.mod.json  \r\n\r\n" + upper(lua_digest) + "  main.lua\r\n"), "ok"},
        {"backslash separators", with_list(manifest_line + lua_line + hash_bytes_hex(data, HashKind::Sha256) + "  assets\\data.bin\n", {{"assets/data.bin", data}}), "ok"},
        {"a backslash in the stored name", with_list(manifest_line + lua_line + hash_bytes_hex(data, HashKind::Sha256) + "  a/b.txt\n", {{"a\\b.txt", data}}), "ok"},
        {"a later line wins", with_list(manifest_line + std::string(64, '0') + "  main.lua\n" + lua_line), "ok"},
        {"one space", with_list(manifest_line + lua_digest + " main.lua\n"), "integrity: malformed META-INF/vorn.sha256"},
        {"a tab", with_list(manifest_line + lua_digest + "\tmain.lua\n"), "integrity: malformed META-INF/vorn.sha256"},
        {"an unlisted entry", with_list(manifest_line), "integrity: entry `main.lua` is not listed in META-INF/vorn.sha256"},
        {"the manifest unlisted", with_list(lua_line), "integrity: entry `vorn.mod.json` is not listed in META-INF/vorn.sha256"},
        {"a wrong digest", with_list(manifest_line + std::string(64, 'a') + "  main.lua\n"),
         "integrity: entry `main.lua` does not match its SHA-256 - the package was modified after it was packed"},
        {"the walk comes before the leftovers", with_list(manifest_line + checksum_line("gone.txt", "")),
         "integrity: entry `main.lua` is not listed in META-INF/vorn.sha256"},
        {"the first leftover by byte order", with_list(manifest_line + lua_line + checksum_line("b.txt", "") + checksum_line("B.txt", "")),
         "integrity: listed entry `B.txt` is missing from the package"},
        {"a list that lists itself", with_list(manifest_line + lua_line + std::string(64, 'a') + "  META-INF/vorn.sha256\n"),
         "integrity: listed entry `META-INF/vorn.sha256` is missing from the package"},
        {"a folder entry needs no line", with_list(manifest_line + lua_line, {{"assets/", ""}}), "ok"},
        {"a line for a folder entry", with_list(manifest_line + lua_line + checksum_line("assets/", ""), {{"assets/", ""}}),
         "integrity: listed entry `assets/` is missing from the package"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.label;
}

TEST(VerifyModPackage, ALargeEntryIsHashedInPiecesAndStillChecked) {
    // Inflates to 64 MiB from a few kilobytes; the digest must still cover every byte.
    const std::string bomb(64 * 1024 * 1024, '\0');
    // Here the helper supplies a package that passes; the changed one below needs its list written
    // by hand so that the two disagree.
    const std::string good = make_mod_package(kManifest, {{"bomb.bin", bomb}});
    EXPECT_LT(good.size(), 1024u * 1024u);
    EXPECT_EQ(outcome(good), "ok");

    // Just the last of the 64 MiB differs, so a check that stopped early or skipped the final
    // piece would accept it.
    std::string changed = bomb;
    changed.back() = '\1';
    const std::string list = checksum_line("vorn.mod.json", kManifest) + checksum_line("bomb.bin", bomb);
    EXPECT_EQ(outcome(make_zip({{"vorn.mod.json", kManifest}, {"bomb.bin", changed}, {"META-INF/vorn.sha256", list}})),
              "integrity: entry `bomb.bin` does not match its SHA-256 - the package was modified after it was packed");

    // The manifest is read whole, so it has a bound of its own.
    const std::string huge_manifest = std::string(R"({"id": "ab", "version": "1", "pad": ")") +
                                      std::string(2 * 1024 * 1024, ' ') + "\"}";
    // The manifest is well formed, padded with 2 MiB of spaces in an unknown key, so it is the
    // size that causes the refusal. That counts as a read error, not as an invalid manifest.
    EXPECT_TRUE(outcome(make_zip({{"vorn.mod.json", huge_manifest}})).starts_with("io: ")) << outcome(make_zip({{"vorn.mod.json", huge_manifest}}));
}

TEST(VerifyModPackage, ACorruptedEntryIsAReadError) {
    std::string package = make_mod_package(kManifest, {{"main.lua", std::string(4096, 'x')}});
    // Flip a byte inside the compressed data of main.lua: its CRC no longer matches.
    const std::size_t at = package.find("main.lua");
    ASSERT_NE(at, std::string::npos);
    package[at + 8 + 10] ^= 0x55;
    const std::string got = outcome(package);
    // Either kind is accepted: the flipped bits may already break the decompression, or may show
    // up just in the checksum.
    EXPECT_TRUE(got.starts_with("io: ") || got.starts_with("invalid: ")) << got;
    EXPECT_NE(got, "ok");
}

// A package that grows after its size was checked is judged, and hashed, as the bytes that were
// checked: a reader given the length never looks past it.
TEST(VerifyModPackage, AnOpenFileIsReadOnlyUpToItsCheckedLength) {
    testing::TempDir dir;
    const std::string package = make_mod_package(kManifest);
    const std::filesystem::path file = dir / "cool.vornm";
    testing::write_file(file, package);
    // Opened before the file grows. The descriptor refers to the same file, so the added bytes are
    // visible through it and just the length passed in keeps them out.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // More than a reader of the file's end searches for the package's directory.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(128 * 1024, 'x');

    auto checked = verify_mod_package_file(fd, package.size());
    ASSERT_TRUE(checked) << checked.error().detail;
    EXPECT_EQ(checked->id, "cool-mod");
    EXPECT_FALSE(verify_mod_package_file(fd)) << "read to its end, the grown file is no package";
    // Gives the package's digest although earlier calls have already read through the same
    // descriptor, so the hashing starts from the beginning of the file.
    EXPECT_EQ(hash_open_file_hex(fd, package.size(), HashKind::Sha256), hash_bytes_hex(package, HashKind::Sha256));
    // A length of 0 is taken literally and hashes no bytes; it does not mean "to the end".
    EXPECT_EQ(hash_open_file_hex(fd, 0, HashKind::Sha256), hash_bytes_hex("", HashKind::Sha256));
    // The grown file is the package plus 128 KiB, so this asks for one byte more than there is.
    // Running out early has to be an error, since a digest of fewer bytes would pass for the one
    // asked for.
    const std::uint64_t past_the_end = package.size() + 128 * 1024 + 1;
    EXPECT_EQ(hash_open_file_hex(fd, past_the_end, HashKind::Sha256).error(),
              AppError::integrity("the file got shorter while it was read"));
    ::close(fd);
}

TEST(ModMetadataRules, PackageFileNames) {
    // The suffix has 6 characters, so 194 letters make a name of 200, the longest accepted, and
    // 195 go one over. The suffix alone, spaces, letters outside ASCII and path separators are
    // refused.
    const std::pair<std::string, bool> cases[] = {
        {"a.vornm", true},
        {"cool-mod-1.0+build.5.vornm", true},
        {".vornm", false},
        {"a b.vornm", false},
        {"mod.VORNM", false},
        {std::string(194, 'a') + ".vornm", true},
        {std::string(195, 'a') + ".vornm", false},
        {"é.vornm", false},
        {"../x.vornm", false},
    };
    for (const auto& [name, ok] : cases) {
        auto checked = check_package_file_name(name);
        EXPECT_EQ(checked.has_value(), ok) << name;
        if (!ok) {
            EXPECT_EQ(checked.error(), AppError::integrity("unsafe package file name `" + name + "`")) << name;
        }
    }
    // A space, a slash and a backslash each become an underscore, but the tab is left in place, so
    // the result still has to pass the name check.
    EXPECT_EQ(package_file_part("cool-mod-1.0 beta/rc\\1\t.vornm"), "cool-mod-1.0_beta_rc_1\t.vornm");
}

TEST(ModMetadataRules, OneOrMany) {
    auto read = [](const char* text) { return read_json_text_as<OneOrMany>(text); };
    EXPECT_EQ(read(R"("1.21")")->values, std::vector<std::string>{"1.21"});
    EXPECT_EQ(read(R"(["1.20", "1.21"])")->values, (std::vector<std::string>{"1.20", "1.21"}));
    // Null reads as an empty list, the same as giving no values.
    EXPECT_TRUE(read("null")->values.empty());
    // A number fits neither form. The error here is the parser's own text rather than an AppError.
    EXPECT_EQ(read("1.21").error(), "data did not match any variant of untagged enum OneOrMany");
}

}  // namespace
}  // namespace vorn
