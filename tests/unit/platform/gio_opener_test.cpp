#include "platform/linux/gio_opener.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Only failures can be checked here: a success would open a window on the desktop.
TEST(GioOpener, FailuresCarryTheSystemsOwnText) {
    GioOpener opener;
    auto relative = opener.open_path("relative/folder");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().kind, ErrorKind::Internal);
    EXPECT_NE(relative.error().detail.find("relative/folder"), std::string::npos) << relative.error().detail;

    auto unknown = opener.open_url("x-vorn-no-handler://nothing");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::Internal);
    EXPECT_FALSE(unknown.error().detail.empty());
}

}  // namespace
}  // namespace vorn
