#pragma once

#include <string>
#include <string_view>

typedef struct _XDisplay Display;

namespace vorn::testing {

// A user's pointer and keyboard, faked through the X server's XTest extension: the events reach
// a window exactly as a real click or key press would, focus and all.
class XInput {
public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Whether the X server is there and offers XTest.
    bool usable() const { return usable_; }

    // Moves the pointer to the screen point and clicks the first button.
    void click(int x, int y);
    // Moves the pointer to the screen point without a click, as a user's hand resting on the mouse.
    void move(int x, int y);
    // Types printable ASCII text on the server's keymap; false (and nothing typed) when a
    // character has no key there.
    bool type(std::string_view text);
    // Presses and releases one key named by its X keysym name ("Escape", "Return").
    bool press(std::string_view key_name);

private:
    struct Stroke {
        unsigned keycode = 0;
        bool shifted = false;
    };
    bool stroke_for(unsigned long keysym, Stroke& out);
    void send(const Stroke& stroke);

    Display* display_ = nullptr;
    bool usable_ = false;
};

}  // namespace vorn::testing
