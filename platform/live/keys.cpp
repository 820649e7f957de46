// What the user asks of the live show through its window.
#include "platform/live/keys.h"

namespace live {

// Maps one SDL event to what the window should do. Any event or key not matched below, including
// key releases, gives Nothing, so the caller can pass every polled event through unfiltered.
WindowAsk windowAsk(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            return WindowAsk::Stop;
        case SDL_KEYDOWN: {
            // A held key asks once.
            if (event.key.repeat) return WindowAsk::Nothing;
            switch (event.key.keysym.sym) {
                case SDLK_ESCAPE:
                    return WindowAsk::Stop;
                case SDLK_SPACE:
                case SDLK_PAUSE:
                    return WindowAsk::TogglePause;
                case SDLK_F12:
                case SDLK_PRINTSCREEN:
                    return WindowAsk::Screenshot;
                case SDLK_RETURN:
                    // Enter does something only with Alt held, and KMOD_ALT covers either Alt key.
                    // The mask ignores other modifiers, so Ctrl+Alt+Enter also toggles full
                    // screen.
                    return (event.key.keysym.mod & KMOD_ALT) ? WindowAsk::ToggleFullScreen : WindowAsk::Nothing;
                default:
                    return WindowAsk::Nothing;
            }
        }
        case SDL_MOUSEMOTION:
            return WindowAsk::PointerMoved;
        // Closing the window stops the show as Esc does, while exposure or a size change only asks
        // for the picture to be drawn again.
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    return WindowAsk::Stop;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    return WindowAsk::Redraw;
                default:
                    return WindowAsk::Nothing;
            }
        default:
            return WindowAsk::Nothing;
    }
}

}  // namespace live
