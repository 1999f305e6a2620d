/*
 * Looks at and steers another program's window over an X connection of its own, named by DISPLAY.
 * Each query searches again for the window by title and keeps no id between calls, so a window
 * that is closed and reopened is still found. That search also checks the connection: without one
 * it finds nothing, and the methods built on it return false or an empty optional before using the
 * display.
 */
#include "x_window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace vorn::testing {

// The handler is process-wide and covers every Display. With it, a request on a vanished window
// shows up as a zero or null result, which the callers check.
void tolerate_x_errors() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XWindowProbe::XWindowProbe(std::string title) : title_(std::move(title)), display_(XOpenDisplay(nullptr)) {
    tolerate_x_errors();
}

XWindowProbe::~XWindowProbe() {
    if (display_) XCloseDisplay(display_);
}

// Takes the first exact title match among the root's direct children, which XQueryTree lists from
// the bottom of the stack up.
std::optional<unsigned long> XWindowProbe::find_window(bool viewable_only) {
    if (!display_) return std::nullopt;
    Window root = DefaultRootWindow(display_);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (!XFetchName(display_, children[i], &name) || !name) continue;
        bool titled = title_ == name;
        XFree(name);
        if (!titled) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
        if (!viewable_only || attributes.map_state == IsViewable) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

bool XWindowProbe::viewable() { return find_window(true).has_value(); }

bool XWindowProbe::request_close() {
    auto window = find_window(false);
    if (!window) return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window. True means only
    // that it was sent, not that the window closed.
    XSendEvent(display_, *window, False, NoEventMask, &event);
    XFlush(display_);
    return true;
}

// Focus often sits on a descendant of the top-level window, so this climbs from the focused window
// through its parents until it meets ours or the root.
bool XWindowProbe::has_input_focus() {
    auto window = find_window(true);
    if (!window) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    // PointerRoot (1) and None (0) name no window.
    while (focus > PointerRoot && focus != root) {
        if (focus == *window) return true;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, focus, &root_return, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

void XWindowProbe::drop_input_focus() {
    if (!display_) return;
    XSetInputFocus(display_, DefaultRootWindow(display_), RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled the change, so a focus query made next already sees it.
    XSync(display_, False);
}

std::optional<XWindowProbe::Geometry> XWindowProbe::geometry() {
    auto window = find_window(true);
    if (!window) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, *window, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent; translating the window's own (0, 0)
    // gives it on the screen.
    XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Geometry{x, y, attributes.width, attributes.height};
}

bool XWindowProbe::resize(int width, int height) {
    auto window = find_window(true);
    if (!window) return false;
    XResizeWindow(display_, *window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
    return true;
}

std::optional<std::pair<int, int>> XWindowProbe::min_size() {
    auto window = find_window(true);
    if (!window) return std::nullopt;
    XSizeHints hints;
    long supplied = 0;
    // Without PMinSize the minimum fields carry no meaning.
    if (!XGetWMNormalHints(display_, *window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<std::uint32_t> XWindowProbe::pixel(int x, int y) {
    auto at = geometry();
    if (!at) return std::nullopt;
    // Reads the root, so a window lying on top shows in the result. With the window at (100, 50),
    // pixel(5, 7) reads screen point (105, 57).
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), at->x + x, at->y + y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return value;
}

}  // namespace vorn::testing
