// How the window's thread sleeps: until a picture's moment, an event from the display, or
// a word from another thread, whichever comes first, so that it wakes for nothing else.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace live {

class WindowWait {
public:
    WindowWait();  // throws HostError where the system gives no event counter
    ~WindowWait();
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    // Any thread: the window's thread wakes now, or at once from its next wait.
    void wake();
    // The window's display connection, where the system can watch it (X11); its events
    // then wake the wait. Elsewhere the window's thread reads its events every little while.
    void watchDisplayOf(SDL_Window* window);
    bool watchesDisplay() const { return displayFd_ >= 0; }
    // Until the host time untilNs (INT64_MAX: no time), a wake() or the display's input.
    void until(int64_t untilNs);

private:
    int wakeFd_ = -1;
    int displayFd_ = -1;
};

}  // namespace live
