// The folders that tests choose as data folders: where the kit makes them, that the launcher takes a
// data folder there wherever the clone lies, and that they go at the end.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/data_paths.h"
#include "datadir/data_dir.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The user's cache folder as the XDG rules name it, or as the window tests' session passes it on.
fs::path user_cache_folder() {
    for (const char* name : {"VORN_TEST_USER_CACHE", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/') return value;
    }
    return fs::path(std::getenv("HOME")) / ".cache";
}

TEST(ChosenDataFolder, LiesInTheUsersCacheWhereOnlyTheUserMayEnterAndGoesAtTheEnd) {
    fs::path made;
    {
        const testing::TempDir chosen = testing::TempDir::outside_system_temp();
        made = chosen.path();
        EXPECT_EQ(made.parent_path(), user_cache_folder() / "vorn-tests");
        struct stat parent {};
        ASSERT_EQ(::stat(made.parent_path().c_str(), &parent), 0);
        EXPECT_EQ(parent.st_mode & 07777, 0700u);
        EXPECT_EQ(parent.st_uid, ::geteuid());

        const testing::TempDir current;
        const DataPaths paths = make_data_paths(current / "app", current / "app", current / "user");
        auto checked = validate_data_dir(paths, (chosen / "Vorn data").string());
        EXPECT_TRUE(checked) << checked.error().detail;
    }
    EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace vorn
