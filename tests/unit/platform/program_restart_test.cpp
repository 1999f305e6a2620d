/*
 * Checks the parts of a restart: restart_arguments drops --minimized anywhere but in the first
 * place, exec_program hands back the system's error text when the file cannot be started, and
 * current_program_file gives a path that exists.
 */
#include "platform/linux/program_restart.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ProgramRestart, StartsAgainWithTheSameArgumentsButVisible) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* label;
        Args args;
        Args expected;
    };
    const Case cases[] = {
        {"nothing to drop", {"/opt/vorn/vorn"}, {"/opt/vorn/vorn"}},
        {"a login start shows itself after a restart", {"vorn", "--minimized"}, {"vorn"}},
        {"other arguments stay in order", {"vorn", "--a", "--minimized", "b"}, {"vorn", "--a", "b"}},
        {"the program's own name is never dropped", {"--minimized"}, {"--minimized"}},
    };
    for (const auto& c : cases) EXPECT_EQ(restart_arguments(c.args), c.expected) << c.label;
}

TEST(ProgramRestart, AFailedStartComesBackWithTheSystemsReason) {
    EXPECT_EQ(exec_program("/nonexistent/vorn", {"vorn"}), "No such file or directory");
    auto self = current_program_file();
    // Asserted, not expected, because the next line dereferences self.
    ASSERT_TRUE(self);
    EXPECT_TRUE(std::filesystem::exists(*self));
}

}  // namespace
}  // namespace vorn
