// What the user asks of the live show through its window: the keys, the pointer, the
// window's own buttons.
#pragma once

#include <SDL_events.h>

namespace live {

enum class WindowAsk {
    Nothing,
    Stop,            // Esc, or the window closed: the show ends through its shut-down
    TogglePause,     // Space or Pause
    Screenshot,      // F12 or Print Screen
    ToggleFullScreen,  // Alt+Enter
    PointerMoved,    // shown again, until it is still for a while
    Redraw,          // the window's surface is new or was uncovered
};

WindowAsk windowAsk(const SDL_Event& event);

}  // namespace live
