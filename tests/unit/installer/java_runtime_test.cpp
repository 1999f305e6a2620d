// The Java runtime's documents and files: the index, the manifest rules, the program's path, the
// server jar's place, and turning a downloaded runtime into a usable folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "installer/java_runtime.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Forty hexadecimal digits, the length the manifest rules accept. The fixture's plans carry the
// same value as `manifest_sha1`, so it is also what the marker file must hold.
constexpr std::string_view kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Doubled braces are fmt's escape for a single one. The `lzma` download carries the checksum "zz",
// which would fail the checksum rule, so an entry built here is accepted only if the `raw`
// download alone is judged.
std::string file_entry(std::string_view sha1 = kSha1, bool executable = false) {
    return fmt::format(R"({{"type":"file","executable":{},"downloads":{{"raw":{{"sha1":"{}","size":3,"url":"https://x/f"}},)"
                       R"("lzma":{{"sha1":"zz","size":1,"url":"https://x/l"}}}}}})",
                       executable, sha1);
}

// The members are pasted in as text, not built through a JSON library, so a test can write the
// same key twice or choose the order of the entries.
std::string manifest_of(const std::string& members) { return R"({"files":{)" + members + "}}"; }

TEST(JavaRuntimeIndex, PicksTheFirstEntryOfThisPlatformsComponent) {
    // The Windows list comes first and has the same component, so a search by component name alone
    // would return "w". Within the Linux list two entries match, and the earlier one must win.
    const std::string index = R"({
        "windows-x64": {"java-runtime-delta": [{"manifest": {"sha1": "w", "size": 1, "url": "https://w"}}]},
        "linux": {"java-runtime-delta": [
            {"availability": {"group": 1}, "manifest": {"sha1": "first", "size": 2, "url": "https://first"}},
            {"manifest": {"sha1": "second", "size": 3, "url": "https://second"}}],
            "jre-legacy": []}
    })";
    auto found = parse_java_runtime_index(index, "java-runtime-delta");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sha1, "first");
    EXPECT_EQ(found->url, "https://first");

    // One component is listed with an empty list and the other is not listed at all; both must end
    // in the same NotFound error.
    for (std::string_view missing : {"jre-legacy", "java-runtime-gamma"}) {
        auto none = parse_java_runtime_index(index, missing);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().kind, ErrorKind::NotFound);
        EXPECT_EQ(none.error().detail, fmt::format("Mojang has no Java runtime {} for linux", missing));
    }

    // Text that is no JSON, a manifest lacking `size` and `url`, and an array where an object
    // belongs. The component is "c" so that the second text gets past the lookup and fails on the
    // manifest itself. Only the start of the message is compared.
    for (std::string_view broken : {"not json", R"({"linux": {"c": [{"manifest": {"sha1": "a"}}]}})", R"([])"}) {
        auto bad = parse_java_runtime_index(broken, "c");
        ASSERT_FALSE(bad) << broken;
        EXPECT_EQ(bad.error().kind, ErrorKind::Internal) << broken;
        EXPECT_TRUE(bad.error().detail.starts_with("malformed data: ")) << bad.error().detail;
    }
}

TEST(JavaRuntimeManifest, SortsEntriesAndRefusesWhatCannotBeInstalled) {
    // The members stand in no useful order: "bin" comes before "a/./b" here but after it in the
    // result. The link's target may contain "..", unlike an entry's path; whether it leaves the
    // runtime is judged later, by `materialize_runtime_files`.
    auto files = list_java_runtime_files(manifest_of(R"("lib/b":{"type":"link","target":"../bin/java"},)"
                                                     R"("bin/java":)" + file_entry("0123456789ABCDEF0123456789abcdef01234567", true) +
                                                     R"(,"bin":{"type":"directory"},"a/./b":{"type":"directory"})"));
    ASSERT_TRUE(files) << files.error().detail;
    EXPECT_EQ(files->directories, (std::vector<std::string>{"a/./b", "bin"}));
    ASSERT_EQ(files->files.size(), 1u);
    EXPECT_EQ(files->files[0].path, "bin/java");
    // Capitals pass the checksum rule and are kept as written, without folding to lower case.
    EXPECT_EQ(files->files[0].sha1, "0123456789ABCDEF0123456789abcdef01234567");
    EXPECT_TRUE(files->files[0].executable);
    ASSERT_EQ(files->links.size(), 1u);
    EXPECT_EQ(files->links[0].target, "../bin/java");

    struct Case {
        std::string members;
        std::string error;
    };
    // In these raw strings a doubled backslash is JSON's escape for one, so the path read is `\x`.
    // Backslashes and drive-like colons are refused on Linux too. The checksums miss the rule by
    // one step each: 39 digits, 41 digits, and 40 characters ending in "g".
    const Case cases[] = {
        {R"("../x":{"type":"directory"})", "unsafe path in Java runtime manifest: ../x"},
        {R"("/x":{"type":"directory"})", "unsafe path in Java runtime manifest: /x"},
        {R"("\\x":{"type":"directory"})", "unsafe path in Java runtime manifest: \\x"},
        {R"("C:x":{"type":"directory"})", "unsafe path in Java runtime manifest: C:x"},
        {R"("a/../b":{"type":"directory"})", "unsafe path in Java runtime manifest: a/../b"},
        {R"("a\\..\\b":{"type":"directory"})", "unsafe path in Java runtime manifest: a\\..\\b"},
        {R"("x":{"type":"File"})", "unknown entry type File in Java runtime manifest"},
        {R"("x":{"type":"file"})", "Java runtime file x has no download"},
        {R"("x":)" + file_entry(std::string(39, 'a')), "bad checksum for x"},
        {R"("x":)" + file_entry(std::string(41, 'a')), "bad checksum for x"},
        {R"("x":)" + file_entry(std::string(39, 'a') + "g"), "bad checksum for x"},
        {R"("x":{"type":"link"})", "Java runtime link x has no target"},
    };
    for (const auto& c : cases) {
        auto refused = list_java_runtime_files(manifest_of(c.members));
        ASSERT_FALSE(refused) << c.members;
        EXPECT_EQ(refused.error().kind, ErrorKind::Integrity) << c.members;
        EXPECT_EQ(refused.error().detail, c.error);
    }

    // For a repeated key the last entry replaces the earlier one, so "x" is a link only and does
    // not also turn up as a directory.
    auto later_wins = list_java_runtime_files(manifest_of(R"("x":{"type":"directory"},"x":{"type":"link","target":"y"})"));
    ASSERT_TRUE(later_wins) << later_wins.error().detail;
    EXPECT_TRUE(later_wins->directories.empty());
    EXPECT_EQ(later_wins->links.size(), 1u);
}

TEST(JavaRuntimeManifest, FindsTheShortestJavaProgram) {
    // Only the path is set, so the choice of program cannot rest on the executable flag or the
    // checksum.
    auto file = [](std::string path) { return RuntimeFile{.path = std::move(path)}; };
    struct Case {
        std::vector<RuntimeFile> files;
        std::optional<std::string> java;
    };
    // "bin/java" has 8 characters against 12 for "jre/bin/java", so it wins although it is listed
    // second. The last case ends in the text "bin/java" but its folder is "xbin": whole path parts
    // must match, with exact case and forward slashes.
    const Case cases[] = {
        {{file("jre/bin/java"), file("bin/java")}, "bin/java"},
        {{file("b/bin/java"), file("a/bin/java")}, "b/bin/java"},  // equally short: list order
        {{file("bin/javaw")}, std::nullopt},
        {{file("BIN/JAVA")}, std::nullopt},
        {{file("jre\\bin\\java")}, std::nullopt},
        {{file("xbin/java")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_java_exe(c.files), c.java);
}

TEST(JavaRuntimeNames, SafeRelativePathsAndServerFolders) {
    // Single dots and empty parts are harmless to the rule; what it refuses is an empty path, a
    // ".." part, a leading slash of either kind and a colon.
    for (std::string_view ok : {"a/./b", "./b", "a//b", "bin/java"}) EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
    for (std::string_view bad : {"", "..", "/a", "\\a", "a:b", "a/../b", "a\\..\\b"})
        EXPECT_FALSE(is_safe_relative_path(bad)) << bad;

    // The checksum is in capitals here and must come out in lower case in the item's
    // `expected_hash`.
    const Download server{.sha1 = "ABCDEF0123456789ABCDEF0123456789ABCDEF01", .size = 9, .url = "https://s/server.jar"};
    auto item = server_jar_item("/data", "26.3", server);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->second, fs::path("/data/shared/servers/26.3/server.jar"));
    EXPECT_EQ(item->first.expected_hash, "abcdef0123456789abcdef0123456789abcdef01");
    EXPECT_FALSE(item->first.accept_existing);
    // The version becomes one folder name under "servers", so separators are refused. "1..2" is
    // refused as well, although its two dots are only part of a name.
    for (std::string_view bad : {"", "a/b", "a\\b", "..", "1..2"}) {
        auto refused = server_jar_item("/data", bad, server);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().detail, "bad Minecraft version");
    }
}

// Gives each test a runtime path inside its own temporary folder and a plan aimed at it. Nothing
// here creates the runtime folder; each test puts in place what a finished download would have
// left before it calls `materialize_runtime_files`.
class RuntimeFolder : public ::testing::Test {
protected:
    RuntimePlan plan_with(std::vector<RuntimeFile> files, std::vector<RuntimeLink> links,
                          std::vector<std::string> directories = {}) {
        RuntimePlan plan;
        plan.runtime_dir = runtime;
        // `RuntimeFiles` takes directories, files, links in that order, which differs from the
        // order of this function's parameters.
        plan.files = RuntimeFiles{std::move(directories), std::move(files), std::move(links)};
        plan.manifest_sha1 = std::string(kSha1);
        return plan;
    }

    // Must stay declared before `runtime`, whose initializer reads it: members are initialized in
    // the order of their declaration.
    TempDir dir;
    fs::path runtime = dir / "shared" / "runtimes" / "java-runtime-delta";
};

TEST_F(RuntimeFolder, MakesFoldersProgramBitsLinkCopiesAndTheMarker) {
    testing::write_file(runtime / "bin" / "java", "elf");
    testing::write_file(runtime / "lib" / "libjvm.so", "lib");
    // Starts the program at 0600, without an execute bit, so the 0755 found below can only come
    // from the call under test.
    fs::permissions(runtime / "bin" / "java", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The three links cover a target that is a file, one that does not exist and one that is a
    // folder. Only the first yields a copy; the other two are passed over without failing the
    // call.
    const auto plan = plan_with({RuntimeFile{.path = "bin/java", .executable = true},
                                 RuntimeFile{.path = "lib/libjvm.so", .executable = false}},
                                {RuntimeLink{"lib/a", "../bin/java"}, RuntimeLink{"lib/gone", "missing"},
                                 RuntimeLink{"lib/folder", "../conf"}},
                                {"conf", "legal/java.base"});

    ASSERT_TRUE(materialize_runtime_files(plan));

    EXPECT_TRUE(fs::is_directory(runtime / "legal" / "java.base"));
    struct stat st {};
    ASSERT_EQ(::stat((runtime / "bin" / "java").c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be 0755 exactly.
    // For the library only the execute bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((runtime / "lib" / "libjvm.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    // `symlink_status` does not follow links, so a regular file here proves that "lib/a" is a copy
    // and not a symbolic link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime / "lib" / "a")));
    EXPECT_EQ(testing::read_file(runtime / "lib" / "a"), "elf");
    // Asked this way, a dangling symbolic link would count as existing, while a plain `fs::exists`
    // on the path would follow it and report nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "lib" / "gone")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "lib" / "folder")));
    EXPECT_EQ(testing::read_file(runtime / ".vorn-runtime"), kSha1);
}

TEST_F(RuntimeFolder, ALinkOutOfTheRuntimeIsRefusedAndNothingIsCopied) {
    testing::write_file(dir / "secret.txt", "secret");
    for (const std::string target : {"../../../secret.txt", (dir / "secret.txt").string(), "../../../../../../../etc/hostname"}) {
        // Each target starts from an empty runtime, so the checks below cannot be met or spoilt by
        // what an earlier round left.
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        auto result = materialize_runtime_files(plan_with({}, {RuntimeLink{"legal/x", target}}));
        ASSERT_FALSE(result) << target;
        EXPECT_EQ(result.error().kind, ErrorKind::Integrity);
        EXPECT_EQ(result.error().detail, "Java runtime link legal/x escapes the runtime");
        EXPECT_FALSE(fs::exists(runtime / "legal" / "x"));
        // A refused link also keeps the marker from being written.
        EXPECT_FALSE(fs::exists(runtime / ".vorn-runtime"));
    }
}

TEST_F(RuntimeFolder, ALinkPathHeldByASymbolicLinkIsReplacedNotWrittenThrough) {
    testing::write_file(runtime / "bin" / "java", "elf");
    testing::write_file(dir / "outside.txt", "untouched");
    fs::create_directories(runtime / "lib");
    // Opening "lib/a" for writing would follow this link and put "elf" into outside.txt. The link
    // itself has to go before the copy is made.
    fs::create_symlink(dir / "outside.txt", runtime / "lib" / "a");

    ASSERT_TRUE(materialize_runtime_files(plan_with({}, {RuntimeLink{"lib/a", "../bin/java"}})));

    EXPECT_EQ(testing::read_file(dir / "outside.txt"), "untouched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime / "lib" / "a")));
}

}  // namespace
}  // namespace vorn
