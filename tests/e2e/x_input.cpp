#include "x_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "x_window_probe.h"

namespace vorn::testing {

XInput::XInput() : display_(XOpenDisplay(nullptr)) {
    tolerate_x_errors();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    usable_ = display_ != nullptr && XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
}

XInput::~XInput() {
    if (display_) XCloseDisplay(display_);
}

void XInput::click(int x, int y) {
    if (!usable_) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    // Processed by the server before the caller answers whoever asked for the click.
    XSync(display_, False);
}

void XInput::move(int x, int y) {
    if (!usable_) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

// Under Xvfb the keymap is the server's default US layout: a character sits on the first or, with
// Shift, the second level of its key.
bool XInput::stroke_for(unsigned long keysym, Stroke& out) {
    KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return false;
    if (XkbKeycodeToKeysym(display_, keycode, 0, 0) == keysym) {
        out = {keycode, false};
        return true;
    }
    if (XkbKeycodeToKeysym(display_, keycode, 0, 1) == keysym) {
        out = {keycode, true};
        return true;
    }
    return false;
}

void XInput::send(const Stroke& stroke) {
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (stroke.shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, stroke.keycode, False, CurrentTime);
    if (stroke.shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
}

bool XInput::type(std::string_view text) {
    if (!usable_) return false;
    // Every key is looked up before the first goes out, so a text is typed whole or not at all.
    std::vector<Stroke> strokes;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code > 0x7E) return false;
        // Printable ASCII characters are their own keysyms.
        Stroke stroke;
        if (!stroke_for(code, stroke)) return false;
        strokes.push_back(stroke);
    }
    for (const auto& stroke : strokes) send(stroke);
    XSync(display_, False);
    return true;
}

bool XInput::press(std::string_view key_name) {
    if (!usable_) return false;
    KeySym keysym = XStringToKeysym(std::string(key_name).c_str());
    Stroke stroke;
    if (keysym == NoSymbol || !stroke_for(keysym, stroke)) return false;
    send(stroke);
    XSync(display_, False);
    return true;
}

}  // namespace vorn::testing
