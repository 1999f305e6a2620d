#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace vorn::testing {

// A drag of files from another program, as a file manager makes one: the X drag-and-drop
// protocol (XDND, version 5) spoken from a window of its own, with the files as a text/uri-list.
class XFileDrag {
public:
    explicit XFileDrag(std::vector<std::string> uris);
    ~XFileDrag();
    XFileDrag(const XFileDrag&) = delete;
    XFileDrag& operator=(const XFileDrag&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Moves the drag over a point of the screen above `target`; true when the target accepts it.
    bool move_over(unsigned long target, int x_root, int y_root, std::chrono::milliseconds patience);
    // Lets go: the target takes the files and says it has finished.
    bool drop(unsigned long target, std::chrono::milliseconds patience);
    // Takes the drag away again without dropping.
    void leave(unsigned long target);

private:
    void send(unsigned long target, const char* type, long l1, long l2, long l3, long l4);
    // Handles what arrives (answering requests for the files) until `done` says so.
    bool serve_until(const std::function<bool(const XEvent&)>& done, std::chrono::milliseconds patience);

    std::vector<std::string> uris_;
    Display* display_ = nullptr;
    unsigned long window_ = 0;
    bool entered_ = false;
};

}  // namespace vorn::testing
