/*
 * Exercises the list of installed mods that is kept as an index file beside the packages in a
 * profile's mods folder. Each test gets a fresh temporary folder and application state holding a
 * bare profile "p1". Tests lay out files and index records, run an import or a listing, then
 * compare three things that must agree: the returned record, the stored index and the files on
 * disk. Later tests change folder permissions, swap a package in the middle of an import and run
 * many threads, to show that a refusal leaves the folder as it was and that no record is lost.
 */
#include "mods/mod_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fsutil/file_hash.h"
#include "mods/mod_import.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::everyone_may_write;
using testing::make_mod_package;
using testing::read_file;
using testing::write_file;

// The manifest is glued together without escaping, so the arguments must not hold quotes or
// backslashes. With an empty name the key is left out altogether: package_of("cat", "1") packs
// {"id": "cat", "version": "1"}.
std::string package_of(const std::string& id, const std::string& version, const std::string& name = "") {
    std::string manifest = R"({"id": ")" + id + R"(", "version": ")" + version + "\"";
    if (!name.empty()) manifest += R"(, "name": ")" + name + "\"";
    return make_mod_package(manifest + "}");
}

class ModIndexTest : public ::testing::Test {
protected:
    ModIndexTest() {
        // The paths have to be set before the profile is written, since its place is taken from
        // them.
        st->paths = make_data_paths(tmp / "app", tmp / "data", tmp / "xdg");
        st->profiles.paths = st->paths;
        write_file(st->paths.profiles_dir / "p1.json", R"({"id": "p1"})");
    }
    // Builds the path without creating anything; tests that need the folder beforehand make it
    // themselves.
    fs::path mods() const { return st->paths.instances_dir / "p1" / "mods"; }
    std::vector<std::string> names(const std::vector<InstalledMod>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.name);
        return out;
    }
    // A failed listing is reported and then read as an empty list, so the calling test goes on to
    // its own checks. The error is touched only on failure, because gtest evaluates the streamed
    // message only then.
    std::vector<InstalledMod> listed() {
        auto list = list_installed_mods(*st, "p1");
        EXPECT_TRUE(list) << app_error_message(list.error());
        return list.value_or(std::vector<InstalledMod>{});
    }
    // The source is "catalog", whereas imports and adopted files get "local"; that is how tests
    // tell a record they planted from one the code under test made. Fields not set here keep their
    // defaults.
    InstalledMod record(const std::string& id, const std::string& name, const std::string& file) {
        InstalledMod m;
        m.id = id;
        m.name = name;
        m.version = "1";
        m.file_name = file;
        m.source = "catalog";
        return m;
    }
    // Puts the package outside the mods folder, so that a file turning up in there was put there
    // by the import.
    fs::path drop(const std::string& file, const std::string& bytes) {
        write_file(tmp / "drop" / file, bytes);
        return tmp / "drop" / file;
    }

    // Members are built in this order and before the constructor's body, which needs both; they go
    // in reverse, so this handle on the state is released before the folder.
    testing::TempDir tmp;
    std::shared_ptr<AppState> st = std::make_shared<AppState>();
};

TEST_F(ModIndexTest, NoModsFolderGivesAnEmptyListAndNoIndex) {
    // The order matters: the listing itself creates the mods folder that the next line looks for.
    // With nothing to record it writes no index.
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(fs::is_directory(mods()));
    EXPECT_FALSE(fs::exists(mods() / kModIndexFile));
    // Counting treats an unknown profile as having no mods, while listing the same profile is an
    // error.
    EXPECT_EQ(installed_mod_count(*st, "nobody"), 0u);
    EXPECT_EQ(list_installed_mods(*st, "nobody").error(), AppError::not_found("That profile no longer exists"));
}

TEST_F(ModIndexTest, GoneFilesAreDroppedAndHandPlacedPackagesAdopted) {
    fs::create_directories(mods());
    // Of the two recorded files just "kept.vornm" is put on disk below, so the other record has to
    // disappear.
    ASSERT_TRUE(write_mod_index(mods(), {record("kept", "Kept", "kept.vornm"), record("gone", "Gone", "gone.vornm")}));
    write_file(mods() / "kept.vornm", "anything: known entries are only tested for existence");
    const std::string foo = package_of("foo", "1.0", "A Foo");
    write_file(mods() / "Foo.vornm", foo);
    // These hold the same good package as Foo.vornm, so it is the name alone that keeps them out:
    // the suffix must be exactly ".vornm", in lower case, with something before it.
    for (const char* ignored : {"foo.VORNM", "foo.vornm.bak", ".vornm"}) write_file(mods() / ignored, foo);
    // The name fits but the content does not, so the file is neither listed nor deleted, as the
    // last check of this test confirms.
    write_file(mods() / "bad.vornm", "not a package");

    const auto list = listed();
    // The listing is sorted by name, the opposite of the order stored in the index further down.
    ASSERT_EQ(names(list), (std::vector<std::string>{"A Foo", "Kept"}));
    const InstalledMod& adopted = list.front();
    EXPECT_EQ(adopted.slug, std::nullopt);
    EXPECT_EQ(adopted.file_name, "Foo.vornm");
    // An adopted file gets the digest of its whole content, computed from the package found on
    // disk.
    EXPECT_EQ(adopted.sha256, hash_bytes_hex(foo, HashKind::Sha256));
    EXPECT_FALSE(adopted.dependency);
    EXPECT_EQ(adopted.source, "local");

    // The index keeps known entries first, then the adopted files, unsorted.
    const auto stored = read_mod_index(mods());
    // The index on disk has already been brought up to date by the listing above; no import ran in
    // this test.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "kept");
    EXPECT_EQ(stored[1].id, "foo");
    EXPECT_TRUE(fs::exists(mods() / "bad.vornm"));
}

TEST_F(ModIndexTest, IndexFileFormat) {
    fs::create_directories(mods());
    InstalledMod m = record("ab", "Ab", "ab.vornm");
    // Given as "z" then "b" but written in key order, with the null requirement kept as null.
    m.depends = {{"z", "*"}, {"b", nullptr}};
    ASSERT_TRUE(write_mod_index(mods(), {m}));
    // The file is compared byte for byte: two spaces of indent, an unset slug written as null, an
    // empty list on one line and no newline after the last brace.
    EXPECT_EQ(read_file(mods() / kModIndexFile), R"({
  "mods": [
    {
      "id": "ab",
      "slug": null,
      "name": "Ab",
      "version": "1",
      "file_name": "ab.vornm",
      "sha256": "",
      "depends": {
        "b": null,
        "z": "*"
      },
      "provides": [],
      "dependency": false,
      "source": "catalog",
      "installed_at": 0
    }
  ]
})");
}

TEST_F(ModIndexTest, DisplayOrderIsByLowerCasedNameAndStable) {
    // The same three names in two index orders, so that the names differing just in case show
    // whether ties keep their order.
    for (const auto& order : std::vector<std::vector<std::string>>{{"beta", "Alpha", "alpha"}, {"alpha", "beta", "Alpha"}}) {
        // Without a clean folder the second round would also find the index and packages of the
        // first.
        fs::remove_all(mods());
        fs::create_directories(mods());
        std::vector<InstalledMod> index;
        for (const auto& name : order) {
            // The current size gives the ids m0, m1 and m2, so no two records share one.
            index.push_back(record("m" + std::to_string(index.size()), name, name + ".vornm"));
            write_file(mods() / (name + ".vornm"), "x");
        }
        ASSERT_TRUE(write_mod_index(mods(), index));
        // The second name is "Alpha" just in the first order, where it stands before "alpha" and
        // must stay so. In the other order "alpha" comes first and stays first; "beta" is last in
        // both.
        const auto expected = order[1] == "Alpha" ? std::vector<std::string>{"Alpha", "alpha", "beta"}
                                                  : std::vector<std::string>{"alpha", "Alpha", "beta"};
        EXPECT_EQ(names(listed()), expected);
    }
}

TEST_F(ModIndexTest, AnUnreadableIndexReadsAsEmptyAndPackagesAreAdoptedAgain) {
    fs::create_directories(mods());
    write_file(mods() / "cat.vornm", package_of("cat", "1"));
    // The second text is well-formed JSON, but its entry cannot be read as a record, and that
    // makes the whole index count as empty. The listing in the first round stores a good index
    // again, so each round has to overwrite it.
    for (const std::string bad : {"not json", R"({"mods": [{"id": "cat", "name": "c", "version": "1", "file_name": "cat.vornm", "depends": null}]})"}) {
        write_file(mods() / kModIndexFile, bad);
        EXPECT_TRUE(read_mod_index(mods()).empty()) << bad;
        const auto list = listed();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].source, "local");
    }
}

TEST_F(ModIndexTest, EntriesThatAreNotPlainFileNamesCountAsMissing) {
    fs::create_directories(mods());
    // The files named by the bad entries really exist, so a mere existence test on the joined path
    // would accept them.
    write_file(st->paths.instances_dir / "p1" / "victim.vornm", "outside the mods folder");
    // Joining a folder with an absolute path gives the absolute path alone, so such a name would
    // leave the mods folder entirely.
    write_file(tmp / "abs.vornm", "absolute");
    std::vector<InstalledMod> index;
    // The last name is built with an explicit length of 3 to keep the zero byte in its middle; as
    // a plain C string it would end after "a".
    for (const std::string& name : std::vector<std::string>{"../victim.vornm", (tmp / "abs.vornm").string(), "", ".",
                                                            "..", "sub/x.vornm", std::string("a\0b", 3)}) {
        index.push_back(record("hostile" + std::to_string(index.size()), "H", name));
    }
    index.front().id = "cool-mod";  // an import of the same id must not delete what the entry names
    ASSERT_TRUE(write_mod_index(mods(), index));
    fs::create_directories(mods() / "sub");
    write_file(mods() / "sub/x.vornm", "x");

    // Importing an id that is already recorded normally removes the file of the old record. Here
    // that record names "../victim.vornm", and following it would delete a file outside the
    // folder.
    ASSERT_TRUE(import_mod_package(*st, "p1", drop("cool.vornm", package_of("cool-mod", "1.0")).string()));
    EXPECT_TRUE(fs::exists(st->paths.instances_dir / "p1" / "victim.vornm"));
    EXPECT_TRUE(fs::exists(tmp / "abs.vornm"));

    const auto list = listed();
    // Of the seven bad entries one was replaced by the import and the other six were dropped
    // because their files count as missing.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "cool-mod");
    EXPECT_EQ(read_mod_index(mods()).size(), 1u);
    // Checked a second time because the listing has dropped entries since, and dropping a record
    // must not delete what it names either.
    EXPECT_TRUE(fs::exists(st->paths.instances_dir / "p1" / "victim.vornm"));
}

TEST_F(ModIndexTest, ImportNamesTheFileAfterIdAndVersion) {
    // A space and a slash in the version become underscores, while dots and the plus sign stay.
    // The change affects the file name alone: the record keeps the version as the manifest gives
    // it.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0 beta", "cool-mod-1.0_beta.vornm"},
        {"2.0/rc1", "cool-mod-2.0_rc1.vornm"},
        {"1.0+build.5", "cool-mod-1.0+build.5.vornm"},
    };
    for (const auto& [version, file] : cases) {
        auto imported = import_mod_package(*st, "p1", drop("cool.vornm", package_of("cool-mod", version)).string());
        ASSERT_TRUE(imported) << version << ": " << app_error_message(imported.error());
        EXPECT_EQ(imported->file_name, file);
        EXPECT_EQ(imported->version, version);
        EXPECT_TRUE(fs::exists(mods() / file)) << file;
    }
    // Each import replaced the one before: one record, one file.
    EXPECT_EQ(read_mod_index(mods()).size(), 1u);
    // Counts the entries of the folder, which would also show a leftover temporary file or the
    // package of an earlier round.
    EXPECT_EQ(std::distance(fs::directory_iterator(mods()), fs::directory_iterator()), 2);  // package + index

    // The tilde is not replaced as a space would be, so it reaches the name check and the import
    // is refused.
    auto unsafe = import_mod_package(*st, "p1", drop("cool.vornm", package_of("cool-mod", "1.0~rc")).string());
    EXPECT_EQ(unsafe.error(), AppError::integrity("unsafe package file name `cool-mod-1.0~rc.vornm`"));
    EXPECT_FALSE(fs::exists(mods() / "cool-mod-1.0~rc.vornm"));
}

TEST_F(ModIndexTest, ImportReplacesAModOfTheSameIdWhateverItsSource) {
    fs::create_directories(mods());
    InstalledMod old = record("cool-mod", "Cool", "cool-mod-1.0.vornm");
    // The slug and the dependency mark are set so that the checks below can see they are not
    // carried over into the new record.
    old.slug = "cool";
    old.dependency = true;
    ASSERT_TRUE(write_mod_index(mods(), {old}));
    write_file(mods() / "cool-mod-1.0.vornm", package_of("cool-mod", "1.0"));

    auto imported = import_mod_package(*st, "p1", drop("new.vornm", package_of("cool-mod", "2.0")).string());
    ASSERT_TRUE(imported);
    // The new version has a file name of its own, so the old package is not overwritten and has to
    // be deleted by the import.
    EXPECT_FALSE(fs::exists(mods() / "cool-mod-1.0.vornm"));
    const auto index = read_mod_index(mods());
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].slug, std::nullopt);
    EXPECT_FALSE(index[0].dependency);
    EXPECT_EQ(index[0].source, "local");
    EXPECT_EQ(index[0].file_name, "cool-mod-2.0.vornm");
}

// A catalogue version may name its file as it likes; an import named after its own id and version
// may then meet that file, which is the catalogue mod's and stays so.
TEST_F(ModIndexTest, ImportNeverTakesTheFileOfAnotherMod) {
    fs::create_directories(mods());
    const std::string theirs = package_of("cool", "2.0");
    // The record of "cool" names exactly the file that an import of "mine" 1.0 would create: id,
    // dash, version.
    InstalledMod cool = record("cool", "Cool", "mine-1.0.vornm");
    cool.sha256 = hash_bytes_hex(theirs, HashKind::Sha256);
    ASSERT_TRUE(write_mod_index(mods(), {cool}));
    write_file(mods() / "mine-1.0.vornm", theirs);

    auto refused = import_mod_package(*st, "p1", drop("mine.vornm", package_of("mine", "1.0")).string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::conflict("`mine` would replace the file `mine-1.0.vornm` of `cool`"));
    // The refusal comes before anything is written: the other mod's bytes are intact and the index
    // still holds its record alone.
    EXPECT_EQ(read_file(mods() / "mine-1.0.vornm"), theirs);
    const auto index = read_mod_index(mods());
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].id, "cool");

    // Another version of it has a file of its own.
    auto other = import_mod_package(*st, "p1", drop("mine.vornm", package_of("mine", "1.1")).string());
    ASSERT_TRUE(other) << app_error_message(other.error());
    EXPECT_EQ(other->file_name, "mine-1.1.vornm");
    EXPECT_EQ(read_file(mods() / "mine-1.0.vornm"), theirs);
}

// A game folder the user chose is checked when the profile is saved, and again before each write:
// once others may write it, nothing more goes in.
TEST_F(ModIndexTest, AChosenGameFolderOthersMayWriteNowTakesNoMods) {
    const fs::path chosen = tmp / "games" / "mine";
    fs::create_directories(chosen);
    // Dumping the path as JSON adds the quotes and escapes what needs escaping, which plain
    // concatenation would not.
    write_file(st->paths.profiles_dir / "p2.json", R"({"id": "p2", "game_dir": )" + Json(chosen.string()).dump() + "}");
    const fs::path package = drop("cool.vornm", package_of("cool-mod", "1.0"));
    // Must succeed while the folders still have their normal modes; it also creates the index
    // whose bytes are compared in the loop.
    ASSERT_TRUE(import_mod_package(*st, "p2", package.string()));

    struct Case {
        const char* label;
        fs::path folder;
        fs::perms mode;
    };
    const Case cases[] = {
        {"the folder itself", chosen, fs::perms(0777)},
        {"the folder above it", tmp / "games", fs::perms(0777)},
    };
    for (const auto& c : cases) {
        // The expected error is built from the folder that is opened up, so in the second case the
        // refusal has to be about the folder above and not the chosen one.
        const AppError refused = everyone_may_write(c.folder);
        fs::permissions(c.folder, c.mode);
        const auto before = read_file(chosen / "mods" / kModIndexFile);
        auto imported = import_mod_package(*st, "p2", drop("new.vornm", package_of("new-mod", "1.0")).string());
        ASSERT_FALSE(imported) << c.label;
        EXPECT_EQ(imported.error(), refused) << c.label;
        // Listing is refused too, as it can write: it stores the index again when files were
        // dropped or adopted.
        auto listed = list_installed_mods(*st, "p2");
        ASSERT_FALSE(listed) << c.label;
        EXPECT_EQ(listed.error(), refused) << c.label;
        EXPECT_FALSE(fs::exists(chosen / "mods" / "new-mod-1.0.vornm")) << c.label;
        EXPECT_EQ(read_file(chosen / "mods" / kModIndexFile), before) << c.label;
        // Closes the folder again so that the next case has a single open folder, and so that the
        // import after the loop can succeed.
        fs::permissions(c.folder, fs::perms(0755));
    }
    // A refusal is not remembered: once the modes are back, the same import goes through.
    EXPECT_TRUE(import_mod_package(*st, "p2", drop("new.vornm", package_of("new-mod", "1.0")).string()));
}

// Under a setgid folder of another group and with umask 002, a folder made the usual way would
// take that group and let it write: the launcher would refuse the profile it has just set up.
TEST_F(ModIndexTest, AGameFolderMadeUnderASetgidParentOfAnotherGroupTakesModsAgainAndAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to a group it does not hold";
    const auto other_group = testing::unknown_group_id();
    if (!other_group) GTEST_SKIP() << "every group id searched is taken in this system's database";
    const fs::path parent = tmp / "SG";
    fs::create_directories(parent);
    // An owner of -1 leaves the owner as it is, so just the group changes.
    ASSERT_EQ(::chown(parent.c_str(), static_cast<uid_t>(-1), *other_group), 0);
    // The leading 2 is the setgid bit, which makes new entries inherit the parent's group. The
    // parent itself stays closed to writing by its group, so it gives no reason for a refusal.
    fs::permissions(parent, fs::perms(02755));
    // Not created here on purpose: the import has to make both this folder and the mods folder in
    // it.
    const fs::path chosen = parent / "inst";
    write_file(st->paths.profiles_dir / "p2.json", R"({"id": "p2", "game_dir": )" + Json(chosen.string()).dump() + "}");
    // With this mask a folder asked for with 0777 ends up as 0775, open to its group. The mask
    // belongs to the whole process, so it is put back before the checks.
    const mode_t before = ::umask(002);

    // The first round creates the folders and the second has to accept them; folders left open to
    // the other group would be refused there.
    for (const char* version : {"1.0", "2.0"}) {
        auto imported = import_mod_package(*st, "p2", drop("cool.vornm", package_of("cool-mod", version)).string());
        EXPECT_TRUE(imported) << version << ": " << app_error_message(imported.error());
    }
    ::umask(before);
    for (const fs::path& folder : {chosen, chosen / "mods"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Masking with 07777 drops the file type and keeps the setgid bit in view, so 0755 proves
        // that neither group write access nor that bit was left.
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
        EXPECT_EQ(info.st_gid, ::getegid()) << folder;
    }
}

// The folders the launcher made hold the programs and mods the game runs: once others may write
// the data folder, the application folder with the instances or a folder above them, nothing more
// goes into a profile's folder, whether the user chose it or not.
TEST_F(ModIndexTest, FoldersTheLauncherMadeThatOthersMayWriteNowTakeNoMods) {
    // Sets up p1's folders and index while the modes are still good, so the loop has an index to
    // compare against.
    ASSERT_TRUE(import_mod_package(*st, "p1", drop("cool.vornm", package_of("cool-mod", "1.0")).string()));
    const fs::path chosen = tmp / "games" / "mine";
    fs::create_directories(chosen);
    // This game folder lies outside both the data and the application folder, so a refusal for p2
    // shows that those two are checked for a chosen folder as well.
    write_file(st->paths.profiles_dir / "p2.json", R"({"id": "p2", "game_dir": )" + Json(chosen.string()).dump() + "}");
    // The folder has to exist before its mode can be changed in the loop.
    fs::create_directories(st->paths.data_dir);
    // Only the data folder can be moved away: its refusal says how.
    const std::pair<fs::path, AppError> cases[] = {
        {st->paths.data_dir, testing::everyone_may_write_to_data(st->paths.data_dir)},
        {st->paths.app_dir, everyone_may_write(st->paths.app_dir)},
        {tmp.path(), everyone_may_write(tmp.path())},
    };
    for (const auto& [folder, refusal] : cases) {
        fs::permissions(folder, fs::perms(0777));
        for (const char* profile : {"p1", "p2"}) {
            const auto before = read_file(mods() / kModIndexFile);
            auto imported = import_mod_package(*st, profile, drop("new.vornm", package_of("new-mod", "1.0")).string());
            ASSERT_FALSE(imported) << folder << " " << profile;
            EXPECT_EQ(imported.error(), refusal) << folder << " " << profile;
            EXPECT_FALSE(fs::exists(mods() / "new-mod-1.0.vornm")) << folder;
            EXPECT_EQ(read_file(mods() / kModIndexFile), before) << folder;
        }
        // Left open, this folder would also affect the cases after it and the final import.
        fs::permissions(folder, fs::perms(0755));
    }
    EXPECT_TRUE(import_mod_package(*st, "p1", drop("new.vornm", package_of("new-mod", "1.0")).string()));
}

// The import reads the file it checked, up to the size it checked; a file written to in between
// is no longer the package that was checked, and nothing of it goes into the folder.
TEST_F(ModIndexTest, APackageWrittenToWhileItIsAddedIsRefused) {
    // The profile is a pipe: the import waits on it after checking the package, until this test
    // has grown the package and written the profile.
    const fs::path profile = st->paths.profiles_dir / "p2.json";
    // Opening a pipe for reading waits until someone opens it for writing, which holds the import
    // at a known point.
    ASSERT_EQ(::mkfifo(profile.c_str(), 0600), 0);
    const fs::path package = drop("cool.vornm", package_of("cool-mod", "1.0"));
    // Starts out as a failure so that an import that never ran cannot pass for a success. The
    // thread assigns it, and it is read again after the join.
    Result<InstalledMod> imported = fail(AppError::internal("not run"));
    std::thread importing([&] { imported = import_mod_package(*st, "p2", package.string()); });

    int writer = -1;
    // Opening a pipe for writing without blocking fails while nobody reads it, so the first
    // success proves that the import has reached the profile. It gives up after 2000 tries of 10
    // milliseconds, about 20 seconds.
    for (int i = 0; i < 2000 && writer < 0; ++i) {
        writer = ::open(profile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The package must grow before the profile's text is sent; after that the import is free to
    // run on and could finish copying first.
    std::ofstream(package, std::ios::binary | std::ios::app) << std::string(128 * 1024, 'x');
    const std::string text = R"({"id": "p2"})";
    // Closing the pipe after the write ends the text for the reader; while it stayed open the
    // import would wait for more and the join would not return.
    if (writer >= 0) {
        EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(writer);
    }
    // The join comes before the assertions, because a failed one leaves the function, and
    // destroying a thread that was not joined ends the program.
    importing.join();
    ASSERT_GE(writer, 0) << "the import never read the profile";
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), AppError::integrity("cool.vornm changed while it was added"));
    const fs::path folder = st->paths.instances_dir / "p2" / "mods";
    // The folder was made but holds nothing: no package, no partial copy and no index.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
}

TEST_F(ModIndexTest, ImportRefusals) {
    const std::string good = package_of("cool-mod", "1.0");
    const auto only_vornm = AppError::invalid("Only .vornm mod packages can be added");
    // None of the first three files exists, yet the error is about the name: the suffix is judged
    // before the file is opened. The fourth has a good name and so fails on reading.
    EXPECT_EQ(import_mod_package(*st, "p1", (tmp / "cool.VORNM").string()).error(), only_vornm);
    EXPECT_EQ(import_mod_package(*st, "p1", (tmp / "cool.zip").string()).error(), only_vornm);
    EXPECT_EQ(import_mod_package(*st, "p1", (tmp / ".vornm").string()).error(), only_vornm);
    EXPECT_EQ(import_mod_package(*st, "p1", (tmp / "x.vornm").string()).error().kind, ErrorKind::Io);
    // A good package for an unknown profile is refused because of the profile, while junk for the
    // same profile is refused as a package. The package is therefore checked first, an order the
    // pipe test above relies on.
    EXPECT_EQ(import_mod_package(*st, "nobody", drop("a.vornm", good).string()).error(),
              AppError::not_found("That profile no longer exists"));
    EXPECT_EQ(import_mod_package(*st, "nobody", drop("b.vornm", "junk").string()).error().kind, ErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(mods() / kModIndexFile));
}

TEST_F(ModIndexTest, ImportSizeBoundOnSparseFiles) {
    // The bound is 512 MiB, that is 512 * 1024 * 1024 bytes.
    constexpr std::uintmax_t kBound = 536'870'912;
    const fs::path exact = drop("exact.vornm", "");
    // Growing a file this way writes no data, so where the file system supports holes the test
    // does not need half a gigabyte of disk.
    fs::resize_file(exact, kBound);
    const fs::path over = drop("over.vornm", "");
    fs::resize_file(over, kBound + 1);
    EXPECT_EQ(import_mod_package(*st, "p1", over.string()).error(), AppError::invalid("mod package is too large"));
    // Exactly the bound passes the size check and then fails as a package.
    auto at_bound = import_mod_package(*st, "p1", exact.string());
    ASSERT_FALSE(at_bound);
    EXPECT_TRUE(at_bound.error().detail.starts_with("not a valid package") ||
                at_bound.error().detail.starts_with("This file is not a Vorn mod"))
        << at_bound.error().detail;
}

TEST_F(ModIndexTest, ConcurrentImportsAndListingsLoseNoRecord) {
    constexpr int kMods = 12;
    std::vector<fs::path> files;
    for (int i = 0; i < kMods; ++i) {
        const std::string id = "mod" + std::to_string(i);
        files.push_back(drop(id + ".vornm", package_of(id, "1")));
    }
    std::vector<std::thread> threads;
    // Twelve imports and twelve listings work on one folder. Both may read the index, change it
    // and write it back, so without a lock around the whole sequence one thread could overwrite a
    // record another had just added.
    for (int i = 0; i < kMods; ++i) {
        // The loop counter is captured by value because it moves on while the thread runs; the
        // list of files is complete by now and is just read.
        threads.emplace_back([&, i] { EXPECT_TRUE(import_mod_package(*st, "p1", files[i].string())); });
        threads.emplace_back([&] { EXPECT_TRUE(list_installed_mods(*st, "p1")); });
    }
    for (auto& t : threads) t.join();
    // The stored index is checked before the final listing, which could otherwise hide a lost
    // record by adopting its file again.
    EXPECT_EQ(read_mod_index(mods()).size(), static_cast<std::size_t>(kMods));
    EXPECT_EQ(listed().size(), static_cast<std::size_t>(kMods));
}

}  // namespace
}  // namespace vorn
