#include "x_client.h"

// Before Xlib, whose macros (None, Bool) would rename gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstddef>
#include <cstdlib>

namespace x_client {
namespace {
bool failed = false;
int noteError(Display*, XErrorEvent*) {
    failed = true;  // Xlib's own handler would end the test process
    return 0;
}
}  // namespace

bool sendCloseRequest(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    failed = false;
    const auto previous = XSetErrorHandler(noteError);
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return sent != 0 && !failed;
}

bool pointerVisible() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool visible = false;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        // Pixels are ARGB, one to an unsigned long.
        const size_t count = size_t{image->width} * image->height;
        for (size_t i = 0; i < count && !visible; ++i) visible = (image->pixels[i] >> 24 & 0xFF) != 0;
        XFree(image);
    }
    XCloseDisplay(display);
    return visible;
}

void holdServer() {
    static Display* held = XOpenDisplay(nullptr);  // given back by the process's end
    (void)held;
}

bool haveDisplay() {
    if (std::getenv("DISPLAY")) {
        holdServer();
        return true;
    }
    if (std::getenv("KTORV_REQUIRE_DISPLAY")) ADD_FAILURE() << "no DISPLAY: run the tests under Xvfb";
    return false;
}

}  // namespace x_client
