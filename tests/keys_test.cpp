// What each key and window event asks of the live show.
#include <gtest/gtest.h>

#include "platform/live/keys.h"

namespace {

using live::WindowAsk;

// Builds a key-down event, zeroed first so every field not set here is 0; a repeat of 1 marks the
// key as held, as SDL reports auto-repeat.
SDL_Event key(SDL_Keycode sym, uint16_t mod = KMOD_NONE, uint8_t repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// Builds a window event whose subtype, such as close or exposed, sits in e.window.event.
SDL_Event window(uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

// An event with only its type set, for the rows where windowAsk is expected to go by type alone:
// quit, pointer motion and key release.
SDL_Event ofType(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// Either Alt with Return toggles full screen while Return alone does nothing, and a repeat flag
// turns Space and Esc into Nothing.
TEST(WindowAsk, EachKeyAndWindowEventAsksItsOneThing) {
    const struct {
        const char* what;
        SDL_Event event;
        WindowAsk ask;
    } cases[] = {
        {"Esc", key(SDLK_ESCAPE), WindowAsk::Stop},
        {"Space", key(SDLK_SPACE), WindowAsk::TogglePause},
        {"Pause", key(SDLK_PAUSE), WindowAsk::TogglePause},
        {"F12", key(SDLK_F12), WindowAsk::Screenshot},
        {"Print Screen", key(SDLK_PRINTSCREEN), WindowAsk::Screenshot},
        {"Alt+Enter", key(SDLK_RETURN, KMOD_LALT), WindowAsk::ToggleFullScreen},
        {"right Alt+Enter", key(SDLK_RETURN, KMOD_RALT), WindowAsk::ToggleFullScreen},
        {"Enter alone", key(SDLK_RETURN), WindowAsk::Nothing},
        {"a held Space", key(SDLK_SPACE, KMOD_NONE, 1), WindowAsk::Nothing},
        {"a held Esc", key(SDLK_ESCAPE, KMOD_NONE, 1), WindowAsk::Nothing},
        {"another key", key(SDLK_a), WindowAsk::Nothing},
        {"the window closed", window(SDL_WINDOWEVENT_CLOSE), WindowAsk::Stop},
        {"the program asked to quit", ofType(SDL_QUIT), WindowAsk::Stop},
        {"uncovered", window(SDL_WINDOWEVENT_EXPOSED), WindowAsk::Redraw},
        {"resized", window(SDL_WINDOWEVENT_SIZE_CHANGED), WindowAsk::Redraw},
        {"focus", window(SDL_WINDOWEVENT_FOCUS_GAINED), WindowAsk::Nothing},
        {"the pointer moved", ofType(SDL_MOUSEMOTION), WindowAsk::PointerMoved},
        {"a key let go", ofType(SDL_KEYUP), WindowAsk::Nothing},
    };
    // c.what names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(live::windowAsk(c.event), c.ask) << c.what;
}

}  // namespace
