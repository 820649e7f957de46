// A word with the X server that xdotool does not have: the close request a window manager
// sends when the window's close button is pressed. Kept apart from the tests, whose show
// headers name a Screen of their own, as Xlib does.
#pragma once

namespace x_client {

bool sendCloseRequest(unsigned long window);

// Whether the X server shows a pointer now: the cursor image (XFixes) has a pixel that is
// not wholly transparent. A program that hides its pointer gives its window a blank one.
bool pointerVisible();

// Keeps a connection to the X server open for the life of the test process: a virtual
// server resets when its last client leaves, and a program started in that moment finds no
// display.
void holdServer();

// A live test's display: true with one (the server then held, above); without one the test
// skips, or fails where the tests are required to have one (KTORV_REQUIRE_DISPLAY).
bool haveDisplay();

}  // namespace x_client
