#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

typedef struct _XDisplay Display;

namespace vorn::testing {

// Makes X protocol errors of this process harmless. The windows looked at belong to other
// processes and may vanish between two requests; Xlib's default handler would end the whole test
// program on such a BadWindow.
void tolerate_x_errors();

// The window as the X server sees it, found by its title among the top-level windows. Under
// Xvfb there is no window manager, so a GTK window is a direct child of the root window.
class XWindowProbe {
public:
    explicit XWindowProbe(std::string title);
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Whether a window with the title is mapped and viewable.
    bool viewable();
    // The viewable window's X id.
    std::optional<unsigned long> window() { return find_window(true); }
    // Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
    bool request_close();
    // Whether the X input focus is on the viewable window (or inside it).
    bool has_input_focus();
    // Moves the X input focus to the root window, as a click on another program would move it away.
    void drop_input_focus();

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Geometry> geometry();
    // Gives the window a new size, as a window manager does when the user drags the window's edge.
    bool resize(int width, int height);
    // The smallest size the window lets a window manager give it (WM_NORMAL_HINTS).
    std::optional<std::pair<int, int>> min_size();
    // The colour (0xRRGGBB) of the screen at the given point relative to the window.
    std::optional<std::uint32_t> pixel(int x, int y);

private:
    std::optional<unsigned long> find_window(bool viewable_only);

    std::string title_;
    Display* display_ = nullptr;
};

}  // namespace vorn::testing
