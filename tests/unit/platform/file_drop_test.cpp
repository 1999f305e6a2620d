/*
 * Checks that dropped URIs turn into paths on this machine, and that entries which are no local
 * file are left out without spoiling the rest.
 */
#include <gtest/gtest.h>

#include "platform/linux/file_drop.h"

namespace vorn {
namespace {

TEST(FileDrop, DroppedUrisBecomeLocalPaths) {
    struct Case {
        const char* label;
        std::vector<std::string> uris;
        std::vector<std::string> paths;
    };
    // In the escaped case %20 is a space, %C3%BC the two UTF-8 bytes of ü, and %23 a # that
    // belongs to the name.
    const Case cases[] = {
        {"plain files", {"file:///home/me/a.vornm", "file:///tmp/b.zip"}, {"/home/me/a.vornm", "/tmp/b.zip"}},
        {"escaped characters", {"file:///home/me/My%20Mods/%C3%BC%23.vornm"}, {"/home/me/My Mods/ü#.vornm"}},
        {"this machine by name", {"file://localhost/srv/x"}, {"/srv/x"}},
        {"another machine's file is left out", {"file://fileserver/srv/x", "file:///ok"}, {"/ok"}},
        {"web addresses are left out", {"https://example.com/a.vornm"}, {}},
        {"text that is no URI is left out", {"/home/me/a.vornm", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(local_paths_from_uris(c.uris), c.paths);
    }
}

}  // namespace
}  // namespace vorn
