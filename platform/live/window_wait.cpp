// How the window's thread sleeps.
#include "platform/live/window_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/core/cycle_time.h"
#include "platform/core/host.h"
#include "platform/live/steady_clock.h"

namespace live {

using machine::HostError;
using machine::NsPerSecond;

WindowWait::WindowWait() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw HostError(std::string("cannot make an event counter: ") + std::strerror(errno));
}

WindowWait::~WindowWait() { ::close(wakeFd_); }

void WindowWait::wake() {
    const uint64_t one = 1;
    // A counter already set wakes the thread just the same.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void WindowWait::watchDisplayOf(SDL_Window* window) {
    displayFd_ = -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        displayFd_ = ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
}

void WindowWait::until(int64_t untilNs) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {displayFd_, POLLIN, 0}};
    timespec timeout{};
    const timespec* limit = nullptr;
    if (untilNs != INT64_MAX) {
        const int64_t left = untilNs - steadyNs();
        if (left <= 0) return;
        timeout.tv_sec = static_cast<time_t>(left / NsPerSecond);
        timeout.tv_nsec = static_cast<long>(left % NsPerSecond);
        limit = &timeout;
    }
    if (::ppoll(fds, displayFd_ >= 0 ? 2 : 1, limit, nullptr) <= 0) return;
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    // A connection that hung up would wake every wait at once: it is read on the clock
    // from now on, and SDL tells the show of the lost display as it reads.
    if (displayFd_ >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) displayFd_ = -1;
}

}  // namespace live
