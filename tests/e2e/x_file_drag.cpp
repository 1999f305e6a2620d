/*
 * Plays the source side of an XDND drag over its own X connection, with a tiny window that is
 * never mapped. The constructor takes the XdndSelection; move_over(), drop() and leave() then send
 * client messages to the target. While the first two wait for the reply, serve_until() also
 * answers the target's requests for the URI list. This blocks the calling thread, so the target
 * must handle its events elsewhere.
 */
#include "x_file_drag.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstring>

#include "x_window_probe.h"

namespace vorn::testing {

namespace {

constexpr long kXdndVersion = 5;
constexpr int kPollMilliseconds = 20;
constexpr const char* kUriList = "text/uri-list";

}  // namespace

XFileDrag::XFileDrag(std::vector<std::string> uris) : uris_(std::move(uris)), display_(XOpenDisplay(nullptr)) {
    // Without a display only connected() and destruction are valid; the other methods use display_
    // unchecked.
    if (!display_) return;
    tolerate_x_errors();
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "XdndSelection", False), window_, CurrentTime);
    XFlush(display_);
}

XFileDrag::~XFileDrag() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void XFileDrag::send(unsigned long target, const char* type, long l1, long l2, long l3, long l4) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display_, type, False);
    event.xclient.format = 32;
    // The first field names the source window, which is where the target sends its XdndStatus and
    // XdndFinished.
    event.xclient.data.l[0] = static_cast<long>(window_);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &event);
    XFlush(display_);
}

bool XFileDrag::serve_until(const std::function<bool(const XEvent&)>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const Atom selection = XInternAtom(display_, "XdndSelection", False);
    const Atom uri_list = XInternAtom(display_, kUriList, False);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent answer;
                std::memset(&answer, 0, sizeof answer);
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = request.requestor;
                answer.xselection.selection = request.selection;
                answer.xselection.target = request.target;
                answer.xselection.time = request.time;
                // None tells the requestor it was refused. It is replaced only when the URI list
                // of the drag selection was asked for.
                answer.xselection.property = None;
                if (request.selection == selection && request.target == uri_list) {
                    std::string list;
                    for (const auto& uri : uris_) list += uri + "\r\n";
                    // The data must be in the property before SelectionNotify goes out, because
                    // the requestor reads it on that event.
                    XChangeProperty(display_, request.requestor, request.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                    answer.xselection.property = request.property;
                }
                XSendEvent(display_, request.requestor, False, NoEventMask, &answer);
                XFlush(display_);
            }
            if (done(event)) return true;
        }
        // Polling starts only once XPending() finds nothing, since events Xlib has already queued
        // would not wake it. The short timeout lets the deadline be checked again on a quiet
        // connection.
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, kPollMilliseconds);
    }
    return false;
}

bool XFileDrag::move_over(unsigned long target, int x_root, int y_root, std::chrono::milliseconds patience) {
    // One XdndEnter opens the drag and later moves send positions only. entered_ does not remember
    // the target, so call leave() before moving to another one.
    if (!entered_) {
        send(target, "XdndEnter", kXdndVersion << 24, static_cast<long>(XInternAtom(display_, kUriList, False)), 0, 0);
        entered_ = true;
    }
    // The point is packed with x in the upper 16 bits and y in the lower: 300, 200 becomes
    // 19661000. y must lie within 0 to 65535, or it spills into x.
    send(target, "XdndPosition", 0, (static_cast<long>(x_root) << 16) | y_root, CurrentTime,
         static_cast<long>(XInternAtom(display_, "XdndActionCopy", False)));
    const Atom status = XInternAtom(display_, "XdndStatus", False);
    bool accepted = false;
    bool answered = serve_until(
        [&](const XEvent& event) {
            if (event.type != ClientMessage || event.xclient.message_type != status) return false;
            // Bit 0 is the accept flag, so 3 accepts and 2 refuses. A refusal and a timeout both
            // return false.
            accepted = (event.xclient.data.l[1] & 1) != 0;
            return true;
        },
        patience);
    return answered && accepted;
}

bool XFileDrag::drop(unsigned long target, std::chrono::milliseconds patience) {
    send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    // The drag is over whatever the answer, so the next move_over() starts with a new XdndEnter.
    entered_ = false;
    const Atom finished = XInternAtom(display_, "XdndFinished", False);
    return serve_until(
        [&](const XEvent& event) { return event.type == ClientMessage && event.xclient.message_type == finished; },
        patience);
}

void XFileDrag::leave(unsigned long target) {
    send(target, "XdndLeave", 0, 0, 0, 0);
    entered_ = false;
}

}  // namespace vorn::testing
