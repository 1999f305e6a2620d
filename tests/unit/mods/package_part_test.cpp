#include "mods/package_part.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "fsutil/file_descriptor.h"
#include "fsutil/file_hash.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::make_mod_package;
using testing::read_file;
using testing::write_file;

// Whether files in `dir` keep user extended attributes, which is where the launcher marks its parts.
bool keeps_user_attributes(const fs::path& dir) {
    const fs::path probe = dir / "attribute-probe";
    write_file(probe, "");
    const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

// What an install killed while it wrote its part leaves: the part file, no longer held.
void left_by_killed_install(const fs::path& path, std::string_view bytes) {
    auto part = PackagePart::create(path);
    ASSERT_TRUE(part) << app_error_message(part.error());
    ASSERT_TRUE((*part)->append(bytes));
}

TEST(PackagePart, TakesItsNameOnlyFromALinkOrAPartTheLauncherLeft) {
    testing::TempDir dir;
    if (!keeps_user_attributes(dir.path())) GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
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
         [](const fs::path& at) { left_by_killed_install(at, "a stale, longer part file"); }, true},
        {"another program's download in progress", [](const fs::path& at) { write_file(at, "half a download"); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path at = dir / fmt::format("m{}-1.0.vornm.part", n++);
        c.before(at);
        auto part = PackagePart::create(at);
        if (c.taken) {
            ASSERT_TRUE(part) << c.label << ": " << app_error_message(part.error());
            ASSERT_TRUE((*part)->append("new")) << c.label;
            EXPECT_FALSE(fs::is_symlink(at)) << c.label;
            EXPECT_EQ(read_file(at), "new") << c.label;
        } else {
            ASSERT_FALSE(part) << c.label;
            EXPECT_EQ(part.error(), AppError::conflict(fmt::format(
                                        "The mods folder already holds {}, which may be another program's download in "
                                        "progress: let it finish, or remove the file, then try again",
                                        at.filename().string())))
                << c.label;
            EXPECT_EQ(read_file(at), "half a download") << c.label;
        }
    }
    EXPECT_EQ(read_file(dir / "elsewhere"), "someone's file") << "a link is never written through";
}

TEST(PackagePart, DiscardRemovesOnlyTheFileItMade) {
    testing::TempDir dir;
    auto failed = PackagePart::create(dir / "a-1.vornm.part");
    ASSERT_TRUE(failed);
    (*failed)->discard();
    EXPECT_FALSE(fs::exists(dir / "a-1.vornm.part"));

    // Moved into place, and another program has since saved a file under the part's name.
    auto placed = PackagePart::create(dir / "b-1.vornm.part");
    ASSERT_TRUE(placed);
    ASSERT_TRUE((*placed)->append("package"));
    fs::rename(dir / "b-1.vornm.part", dir / "b-1.vornm");
    write_file(dir / "b-1.vornm.part", "a download");
    (*placed)->discard();
    EXPECT_EQ(read_file(dir / "b-1.vornm.part"), "a download");
    EXPECT_EQ(read_file(dir / "b-1.vornm"), "package");
}

TEST(PackagePart, CopiesAnOpenFileOnlyUpToItsCheckedLength) {
    testing::TempDir dir;
    const std::string package = make_mod_package(R"({"id":"aa","version":"1"})");
    write_file(dir / "grown.vornm", package + std::string(3 * 1024 * 1024, 'x'));
    const FileDescriptor fd(::open((dir / "grown.vornm").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);

    auto part = PackagePart::create(dir / "aa-1.vornm.part");
    ASSERT_TRUE(part);
    ASSERT_TRUE((*part)->append_file(fd.get(), package.size()));
    EXPECT_EQ(read_file(dir / "aa-1.vornm.part"), package);
    EXPECT_EQ((*part)->digest_hex(), hash_bytes_hex(package, HashKind::Sha256));

    auto longer = PackagePart::create(dir / "bb-1.vornm.part");
    ASSERT_TRUE(longer);
    EXPECT_EQ((*longer)->append_file(fd.get(), package.size() + 3 * 1024 * 1024 + 1).error(),
              AppError::integrity("the package got shorter while it was read"));
}

}  // namespace
}  // namespace vorn
