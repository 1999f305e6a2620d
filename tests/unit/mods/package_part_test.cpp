/*
 * Runs PackagePart and remove_leftover_part_files on real files in a temporary folder, checking
 * which existing file a new part may replace, which leftovers go and which bytes are copied. The
 * helpers above the tests put a file at a path in a certain state; a test then makes one call and
 * reads the folder again. Both calls take the path of a record, and a part counts as the
 * launcher's only under the record it was created with, so a scene and the call it prepares must
 * share that path.
 */
#include "mods/package_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "fsutil/file_descriptor.h"
#include "fsutil/file_hash.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/user_attributes.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::make_mod_package;
using testing::read_file;
using testing::write_file;

// What an install killed while it wrote its part leaves: the part file, no longer held.
void left_by_killed_install(const fs::path& path, const fs::path& record, std::string_view bytes,
                            bool written_in_full = false) {
    // The handle is a local and discard() is not called, so returning from here lets go of the
    // part while its file stays on disk. That is the state the callers need.
    auto part = PackagePart::create(path, record);
    // An ASSERT in a helper returns from the helper alone. The caller goes on unless it looks at
    // HasFatalFailure() itself.
    ASSERT_TRUE(part) << app_error_message(part.error());
    ASSERT_TRUE((*part)->append(bytes));
    // Without this call the part stays in the state of an install that was still writing. With it,
    // the finished length is settled, so bytes added later must count as a change.
    if (written_in_full) (*part)->finish_writing();
}

// Another program opens the file at `path` as its own download and writes to it.
void truncated_and_rewritten(const fs::path& path, std::string_view bytes) {
    // There is no O_CREAT, so the file must exist already. O_TRUNC empties it but keeps its inode:
    // by name, device and inode it is still the launcher's file, and only its size, times or
    // attributes can tell otherwise.
    const FileDescriptor other(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_GE(other.get(), 0);
    ASSERT_EQ(::write(other.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Another program adds to the file at `path`, then puts its last-write time back.
void grown_with_its_time_put_back(const fs::path& path, std::string_view bytes) {
    // The times must be read before the write below, which moves the last-write time on.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const FileDescriptor other(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(other.get(), 0);
    ASSERT_EQ(::write(other.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // futimens takes the access time first and the last-write time second. It has to run after the
    // write, or the write would set a new time again.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(other.get(), times), 0);
}

// Each case prepares one path and then creates a part there. A taken path must end up holding
// exactly the new bytes. A refused one must give the conflict error and keep the other program's
// bytes.
TEST(PackagePart, TakesItsNameOnlyFromALinkOrAPartTheLauncherLeft) {
    testing::TempDir dir;
    const fs::path record = dir / "parts.json";
    write_file(dir / "elsewhere", "someone's file");
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> before;
        bool taken;
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"a link planted there", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere", at); }, true},
        {"a part a killed install left, longer than the new one",
         [&](const fs::path& at) { left_by_killed_install(at, record, "a stale, longer part file"); }, true},
        {"a part a killed install left where files keep no user attributes",
         [&](const fs::path& at) {
             // The attributes are stripped only after the part was made, so the record still lists
             // it and is the evidence left for taking the path.
             left_by_killed_install(at, record, "a stale part file");
             testing::strip_user_attributes(at);
         },
         true},
        {"another program's download in progress", [](const fs::path& at) { write_file(at, "half a download"); },
         false},
        {"a killed install's part another program truncated and is writing",
         [&](const fs::path& at) {
             // The inode is still the one the launcher made, so a check of name and inode alone
             // would wrongly take over a running download.
             left_by_killed_install(at, record, "a stale part file");
             truncated_and_rewritten(at, "half a download");
         },
         false},
        {"a copy of a killed install's part, with its attributes and times",
         [&](const fs::path& at) {
             // The part is made under another name and then copied. The copy is a new file with
             // its own inode, so equal bytes, attributes and times must not be enough to claim it.
             left_by_killed_install(dir / "copied.vornm.part", record, "half a download");
             fs::copy_file(dir / "copied.vornm.part", at);
             testing::copy_attributes_and_times(dir / "copied.vornm.part", at);
         },
         false},
    };
    // Gives each case its own name, m0-1.0.vornm.part for the first. Folder and record are shared,
    // so the record may already know parts of earlier cases.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path at = dir / fmt::format("m{}-1.0.vornm.part", n++);
        c.before(at);
        auto part = PackagePart::create(at, record);
        if (c.taken) {
            ASSERT_TRUE(part) << c.label << ": " << app_error_message(part.error());
            // "new" is shorter than the stale text it replaces, so if the old file were not
            // emptied, its tail would show in the comparison below.
            ASSERT_TRUE((*part)->append("new")) << c.label;
            // A planted link has to be replaced by a regular file. Reading through a link would
            // give "new" as well, so the contents alone would not show the difference.
            EXPECT_FALSE(fs::is_symlink(at)) << c.label;
            EXPECT_EQ(read_file(at), "new") << c.label;
        } else {
            ASSERT_FALSE(part) << c.label;
            // The whole error is compared, text included. It names the file without its folder.
            EXPECT_EQ(part.error(), AppError::conflict(fmt::format(
                                        "The mods folder already holds {}, which may be another program's download in "
                                        "progress: let it finish, or remove the file, then try again",
                                        at.filename().string())))
                << c.label;
            // Every refused case leaves this same text at the path, so one expected value serves
            // them all.
            EXPECT_EQ(read_file(at), "half a download") << c.label;
        }
    }
    EXPECT_EQ(read_file(dir / "elsewhere"), "someone's file") << "a link is never written through";
}

// A part file goes as a leftover only while the launcher's record shows it is the launcher's, as
// the launcher last wrote it, and nothing holds it: file systems without user attributes included,
// a name another program has reused, or a file that has changed since, excluded.
TEST(PackagePart, ALeftoverGoesOnlyAsTheLauncherLeftIt) {
    testing::TempDir dir;
    const fs::path record = dir / "parts.json";
    // Keeps the running install's part alive after its lambda returns. Without it the last handle
    // would go there, and the part would look like a leftover.
    std::vector<std::shared_ptr<PackagePart>> running;
    struct Case {
        const char* label;
        std::function<void(const fs::path& at)> leave;
        bool removed;
    };
    const Case cases[] = {
        {"killed while it wrote", [&](const fs::path& at) { left_by_killed_install(at, record, "half a package"); },
         true},
        {"killed while it wrote, where files keep no user attributes",
         [&](const fs::path& at) {
             left_by_killed_install(at, record, "half a package");
             testing::strip_user_attributes(at);
         },
         true},
        {"killed once it was written in full, where files keep no user attributes",
         [&](const fs::path& at) {
             // The last argument calls finish_writing(), so this leftover is a complete package
             // that was never moved into place.
             left_by_killed_install(at, record, "a whole package", true);
             testing::strip_user_attributes(at);
         },
         true},
        {"another program truncated it and is writing its own download",
         [&](const fs::path& at) {
             left_by_killed_install(at, record, "half a package");
             // The inode stays, but 14 bytes ("half a package") become 15 ("half a download"), so
             // the file is no longer as the launcher wrote it.
             truncated_and_rewritten(at, "half a download");
         },
         false},
        {"another program added to it once it was written in full, keeping its time",
         [&](const fs::path& at) {
             left_by_killed_install(at, record, "a whole package", true);
             // The file grows from 15 to 24 bytes while name, inode and last-write time still
             // match. Of those and the size, the size alone gives the change away.
             grown_with_its_time_put_back(at, " and more");
         },
         false},
        {"an install still writes it",
         [&](const fs::path& at) {
             auto part = PackagePart::create(at, record);
             ASSERT_TRUE(part);
             ASSERT_TRUE((*part)->append("still arriving"));
             running.push_back(*part);
         },
         false},
        {"a killed install's part under another part name",
         [&](const fs::path& at) {
             left_by_killed_install(at.parent_path() / "first-1.0.vornm.part", record, "half a package");
             // Linking and then removing the first name leaves the very same inode, bytes and
             // times under a new name. Only the path differs from the recorded one, and that must
             // be enough to keep the file.
             fs::create_hard_link(at.parent_path() / "first-1.0.vornm.part", at);
             fs::remove(at.parent_path() / "first-1.0.vornm.part");
         },
         false},
        {"made by an install the record does not know",
         [&](const fs::path& at) { left_by_killed_install(at, dir / "another-record.json", "half a package"); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The removal works on a whole folder, so each case gets one of its own and cannot touch
        // another's file.
        const fs::path mods = dir / fmt::format("mods{}", n++);
        fs::create_directories(mods);
        const fs::path at = mods / "m-1.0.vornm.part";
        c.leave(at);
        // The ASSERTs inside the lambdas and helpers end only those functions. This stops the test
        // before it judges a scene that was not set up.
        if (::testing::Test::HasFatalFailure()) return;
        // Read before the removal, because the kept cases leave different texts behind.
        const std::string before = read_file(at);
        remove_leftover_part_files(mods, record);
        if (c.removed) {
            EXPECT_FALSE(fs::exists(at)) << c.label;
        } else {
            EXPECT_EQ(read_file(at), before) << c.label;
        }
    }
}

TEST(PackagePart, DiscardRemovesOnlyTheFileItMade) {
    testing::TempDir dir;
    auto failed = PackagePart::create(dir / "a-1.vornm.part", dir / "parts.json");
    ASSERT_TRUE(failed);
    (*failed)->discard();
    EXPECT_FALSE(fs::exists(dir / "a-1.vornm.part"));

    // Moved into place, and another program has since saved a file under the part's name.
    auto placed = PackagePart::create(dir / "b-1.vornm.part", dir / "parts.json");
    ASSERT_TRUE(placed);
    ASSERT_TRUE((*placed)->append("package"));
    // The file the part made now has another name, and the next line puts a different file at the
    // old one. Discarding by name alone would delete that download.
    fs::rename(dir / "b-1.vornm.part", dir / "b-1.vornm");
    write_file(dir / "b-1.vornm.part", "a download");
    (*placed)->discard();
    EXPECT_EQ(read_file(dir / "b-1.vornm.part"), "a download");
    EXPECT_EQ(read_file(dir / "b-1.vornm"), "package");
}

TEST(PackagePart, CopiesAnOpenFileOnlyUpToItsCheckedLength) {
    testing::TempDir dir;
    const std::string package = make_mod_package(R"({"id":"aa","version":"1"})");
    // The 3 MiB tail acts as a file that grew after its length was checked. None of it may reach
    // the part.
    write_file(dir / "grown.vornm", package + std::string(3 * 1024 * 1024, 'x'));
    const FileDescriptor fd(::open((dir / "grown.vornm").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);

    auto part = PackagePart::create(dir / "aa-1.vornm.part", dir / "parts.json");
    ASSERT_TRUE(part);
    ASSERT_TRUE((*part)->append_file(fd.get(), package.size()));
    EXPECT_EQ(read_file(dir / "aa-1.vornm.part"), package);
    // The digest has to cover just the copied bytes, so it equals the hash of the package without
    // the tail.
    EXPECT_EQ((*part)->digest_hex(), hash_bytes_hex(package, HashKind::Sha256));

    auto longer = PackagePart::create(dir / "bb-1.vornm.part", dir / "parts.json");
    ASSERT_TRUE(longer);
    // Asks for one byte more than the file holds, so the data ends before the promised length and
    // the copy must fail with an integrity error.
    EXPECT_EQ((*longer)->append_file(fd.get(), package.size() + 3 * 1024 * 1024 + 1).error(),
              AppError::integrity("the package got shorter while it was read"));
}

}  // namespace
}  // namespace vorn
