/*
 * Checks the desktop entry that starts the program at login, and the switch that drives it.
 * apply_autostart works on the Autostart interface, so it runs here both against XdgAutostart in a
 * temporary folder and against a double that counts writes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/autostart_switch.h"
#include "platform/linux/xdg_autostart.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

TEST(XdgAutostart, EnableWritesAnEntryThatStartsMinimised) {
    testing::TempDir dir;
    XdgAutostart autostart(dir.path(), "com.example.app", "Vorn Client", "/opt/my apps/vorn");
    EXPECT_EQ(autostart.is_enabled(), false);

    apply_autostart(autostart, true);
    EXPECT_EQ(autostart.entry_path(), dir / "autostart/com.example.app.desktop");
    auto text = read_file(autostart.entry_path());
    // The path holds a space: without the quotes the desktop would take /opt/my as the program.
    EXPECT_NE(text.find("Exec=\"/opt/my apps/vorn\" --minimized\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_EQ(autostart.is_enabled(), true);

    apply_autostart(autostart, false);
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
    EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostart, EntriesTheDesktopTreatsAsOffCountAsOff) {
    testing::TempDir dir;
    XdgAutostart autostart(dir.path(), "app", "Vorn Client", "/usr/bin/vorn");
    std::filesystem::create_directories(dir / "autostart");
    // The Exec line is a proper one, so only Hidden=true makes this entry count as off. Switching
    // on must then change a file that already exists.
    std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nExec=/usr/bin/vorn --minimized\nHidden=true\n";
    EXPECT_EQ(autostart.is_enabled(), false);
    apply_autostart(autostart, true);
    EXPECT_EQ(autostart.is_enabled(), true);
}

TEST(XdgAutostart, ExecQuoting) {
    // Two layers of escaping meet here. A percent sign is doubled because Exec uses it for field
    // codes. A dollar sign or quote needs quotes and a backslash, and that backslash is doubled
    // again for the entry's string value.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/vorn", "/usr/bin/vorn"},
        {"/home/a b/vorn", "\"/home/a b/vorn\""},
        {"/home/100%/vorn", "/home/100%%/vorn"},
        {"/home/$x/vorn", "\"/home/\\\\$x/vorn\""},
        {"/home/\"q\"/vorn", "\"/home/\\\\\"q\\\\\"/vorn\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(desktop_exec_quote(arg), quoted) << arg;
}

// The switch only touches the desktop when the state differs or cannot be read.
class RecordingAutostart final : public Autostart {
public:
    std::optional<bool> state;
    int writes = 0;
    std::optional<bool> is_enabled() override { return state; }
    bool set_enabled(bool enabled) override {
        ++writes;
        state = enabled;
        return true;
    }
};

TEST(ApplyAutostart, WritesOnlyWhenNeeded) {
    RecordingAutostart same;
    same.state = true;
    apply_autostart(same, true);
    EXPECT_EQ(same.writes, 0);

    // state stays empty, as for a desktop that cannot be read, so even switching off writes once.
    RecordingAutostart unknown;
    apply_autostart(unknown, false);
    EXPECT_EQ(unknown.writes, 1);
    EXPECT_EQ(unknown.state, false);
}

}  // namespace
}  // namespace vorn
