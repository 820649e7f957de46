// The live host's picture: the window, the pictures' presentation at their moment, the keys.
#include "platform/live/video.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "formats/palette.h"
#include "platform/core/host.h"
#include "platform/live/keys.h"
#include "platform/live/screenshot.h"
#include "platform/live/steady_clock.h"
#include "platform/live/timing.h"
#include "platform/live/threads.h"

namespace live {

using machine::HostError;
using machine::PaletteBytes;
using machine::Scaling;
using machine::ScreenHeight;
using machine::ScreenWidth;
using machine::VideoOptions;
using machine::VisibleBytes;
namespace {

// Window events wake the window's thread where it can watch the display; elsewhere they are
// read at least this often: what a key waits for at most.
constexpr int64_t EventsLatestNs = 25'000'000;
// A stop signal is looked for this often, also while the machine is paused.
constexpr int64_t StopSignalLatestNs = 250'000'000;
// A picture's moment is not known for a moment when the device's phase is not: asked again.
constexpr int64_t MomentAgainNs = 5'000'000;
constexpr int64_t PointerRestNs = 2'000'000'000;  // a still pointer is hidden after this

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

// GL drawn by the processor (Mesa's llvmpipe, as on a virtual display) costs far more than
// the window's own surface for one scaled picture, and runs threads of its own.
bool softwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const auto* name = getString ? reinterpret_cast<const char*>(getString(0x1F01 /* GL_RENDERER */)) : nullptr;
    return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "Software"));
}

// A renderer drawn by the graphics card, or none: then the picture is scaled here into the
// window's own surface. A full screen asks for one; a renderer the user names
// (SDL_RENDER_DRIVER) is used in a window too, and "software" means the window surface.
SDL_Renderer* createRenderer(SDL_Window* window, bool fullscreen) {
    const char* asked = std::getenv("SDL_RENDER_DRIVER");
    if (asked && (!*asked || std::strcmp(asked, "software") == 0)) return nullptr;
    if (!asked && !fullscreen) return nullptr;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (renderer && !asked && softwareGl(renderer)) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    return renderer;
}

}  // namespace

// Every SDL resource of the picture, each given back in reverse order.
struct LiveVideo::Sdl {
    struct Video {
        Video() {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw HostError(SDL_GetError());
        }
        ~Video() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }
        Video(const Video&) = delete;
        Video& operator=(const Video&) = delete;
    };
    std::unique_ptr<Video> video;
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    TexturePtr texture;    // the picture, 320 x 200
    TexturePtr upscaled;   // sharp: the picture at the largest whole multiple
    int upscaledW = 0, upscaledH = 0;
    std::array<uint32_t, VisibleBytes> pixels{};
    WindowScaler scaler;
};

// Pictures between their scan-out and their moment, and the one the window shows.
struct LiveVideo::Pictures {
    PictureRing queue;
    std::unique_ptr<Picture> shown = std::make_unique<Picture>();  // what the window shows now
    bool anyShown = false;
    std::unique_ptr<Picture> work = std::make_unique<Picture>();   // being drawn, the window thread's copy
    bool redraw = true;                // the window needs its picture again (exposed, resized)
    uint64_t drawnCycle = UINT64_MAX;  // a waiting picture already drawn, not yet shown
    int64_t handOverNs = 0;            // what handing a drawn picture to the window takes, lately
    // The main line's own, used without the lock: the next picture is filled in here.
    std::unique_ptr<Picture> spare = std::make_unique<Picture>();
    Picture lastTaken;
    bool anyTaken = false;
};

LiveVideo::LiveVideo(VideoOptions options, TimingLog& log)
    : options_(std::move(options)), log_(log), sdl_(std::make_unique<Sdl>()), pictures_(std::make_unique<Pictures>()) {
    // The first of SDL's subsystems: SIGINT and SIGTERM stay the host's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const auto noDisplay = [](const std::string& why) {
        return HostError("no display available (" + why +
                         "); to record the show instead, run it with --record show.mkv");
    };
    // SDL takes an empty driver name as none given; so do we.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen && !*chosen) chosen = nullptr;
    if (!chosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        throw noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    try {
        sdl_->video = std::make_unique<Sdl::Video>();
    } catch (const HostError& e) {
        throw noDisplay(e.what());
    }
    // SDL falls back to drivers that show nothing; only a user who asks for one gets it.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!chosen && (driver == "offscreen" || driver == "dummy"))
        throw noDisplay("only the " + driver + " video driver is available");
}

LiveVideo::~LiveVideo() = default;

uint64_t LiveVideo::dropped() const {
    std::lock_guard lock(mutex_);
    return pictures_->queue.dropped();
}

void LiveVideo::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wait_.wake();
}

// The window's own thread: the one that made the video subsystem. It opens and hides the
// window when the machine sets its mode, shows each picture at its moment and reads the
// window's events, whatever the main line is busy with.
void LiveVideo::run(Controls& controls) {
    askRealTime(TimeKeeper::Window);
    std::unique_lock lock(mutex_);
    bool stopPassed = false;
    for (;;) {
        if (windowAnswered_ != windowRequest_) {
            const uint64_t request = windowRequest_;
            const bool wanted = windowWanted_;
            lock.unlock();
            applyWindow(controls, wanted);
            lock.lock();
            windowAnswered_ = request;
            cv_.notify_all();
            continue;
        }
        if (finished_) return;
        const bool paused = controls.paused();
        if (!paused) presentDuePictures(controls, lock);
        int64_t wake = paused ? NotYet : nextPresentNs(controls);
        if (!paused && wake == NotYet && pictures_->queue.count() > 0) wake = steadyNs() + MomentAgainNs;
        lock.unlock();
        // Events are read before each sleep: those the display sent meanwhile, some read off
        // its connection with a picture's hand-over already, would not wake it.
        pumpEvents(controls);
        // A stop signal is taken here too, where a paused machine waits for the user.
        if (!stopPassed && controls.stopSignalled()) {
            stopPassed = true;
            controls.stop();
        }
        const int64_t latest = steadyNs() + (wait_.watchesDisplay() ? StopSignalLatestNs : EventsLatestNs);
        wait_.until(std::min({wake, latest, pointerHideNs()}));
        lock.lock();
    }
}

void LiveVideo::pumpEvents(Controls& controls) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (windowAsk(event)) {
            case WindowAsk::Stop:
                controls.stop();
                break;
            case WindowAsk::TogglePause:
                controls.togglePause();
                break;
            case WindowAsk::Screenshot:
                saveScreenshot();
                break;
            case WindowAsk::ToggleFullScreen:
                if (sdl_->window) {
                    const bool full = SDL_GetWindowFlags(sdl_->window.get()) & SDL_WINDOW_FULLSCREEN;
                    SDL_SetWindowFullscreen(sdl_->window.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                    pointerMovedNs_ = steadyNs();
                    showPointer(full);
                }
                break;
            case WindowAsk::PointerMoved:
                pointerMovedNs_ = steadyNs();
                if (sdl_->window && !(SDL_GetWindowFlags(sdl_->window.get()) & SDL_WINDOW_FULLSCREEN)) showPointer(true);
                break;
            case WindowAsk::Redraw: {
                sdl_->scaler.invalidate();  // the window's surface may be a new one
                std::lock_guard lock(mutex_);
                pictures_->redraw = true;
                break;
            }
            case WindowAsk::Nothing:
                break;
        }
    }
    if (steadyNs() >= pointerHideNs()) showPointer(false);
}

void LiveVideo::showPointer(bool shown) {
    if (shown == pointerShown_) return;
    pointerShown_ = shown;
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

int64_t LiveVideo::pointerHideNs() const {
    return pointerShown_ && sdl_->window ? pointerMovedNs_ + PointerRestNs : INT64_MAX;
}

// The machine's mode set: the window thread opens the window or hides it.
void LiveVideo::setMode(bool graphics) {
    std::unique_lock lock(mutex_);
    windowWanted_ = graphics;
    const uint64_t request = ++windowRequest_;
    if (!windowWanted_) {
        // Back in text mode the pictures still waiting for their sound have nowhere to go;
        // the next graphics picture is queued whatever it is.
        pictures_->queue.clear();
        pictures_->drawnCycle = UINT64_MAX;
        pictures_->anyTaken = false;
    }
    wait_.wake();
    if (windowWanted_) cv_.wait(lock, [&] { return windowAnswered_ >= request; });
}

void LiveVideo::applyWindow(Controls& controls, bool wanted) {
    if (!wanted) {
        if (sdl_->window) SDL_HideWindow(sdl_->window.get());
        return;
    }
    if (!sdl_->window) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window surface is plain memory
        const int scale = std::clamp(options_.scale, 1, 16);
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // 4:3, the shape the display gave mode 13h.
        sdl_->window.reset(SDL_CreateWindow("K-TORV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                            ScreenWidth * scale, ScreenWidth * 3 / 4 * scale, flags));
        if (sdl_->window) sdl_->renderer.reset(createRenderer(sdl_->window.get(), options_.fullscreen));
        if (sdl_->renderer) {
            sdl_->texture.reset(SDL_CreateTexture(sdl_->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                                  SDL_TEXTUREACCESS_STREAMING, ScreenWidth, ScreenHeight));
            if (sdl_->texture) SDL_SetTextureScaleMode(sdl_->texture.get(), SDL_ScaleModeNearest);
        }
        if (!sdl_->window || (sdl_->renderer && !sdl_->texture)) {
            // The display went away between start-up and now: end the show cleanly.
            std::fprintf(stderr, "ktorv: cannot open the window: %s\n", SDL_GetError());
            sdl_->texture.reset();
            sdl_->renderer.reset();
            sdl_->window.reset();
            controls.stop();
            return;
        }
        pointerMovedNs_ = steadyNs();
        showPointer(!options_.fullscreen);
        wait_.watchDisplayOf(sdl_->window.get());
    }
    SDL_ShowWindow(sdl_->window.get());
}

void LiveVideo::take(uint64_t scanOut, const uint8_t* screen, const std::array<uint8_t, PaletteBytes>& dac,
                     size_t waiting) {
    Pictures& p = *pictures_;
    // The picture is compared and copied without the window's lock: a main line that a busy
    // machine puts aside must not hold the window thread past a picture's moment.
    // The same picture as the one before (a tick-paced scene between its steps, the
    // credits' second refresh of a frame) is not queued or drawn again.
    if (!isNew(screen, dac)) return;
    Picture& next = *p.spare;
    next.cycle = scanOut;
    std::memcpy(next.screen.data(), screen, next.screen.size());
    next.dac = dac;
    p.lastTaken = next;
    p.anyTaken = true;
    bool oldestChanged = false;
    {
        std::lock_guard lock(mutex_);
        oldestChanged = p.queue.push(p.spare, waiting);
    }
    // The window thread waits for the oldest picture's moment; a newer one changes nothing.
    if (oldestChanged) wait_.wake();
}

bool LiveVideo::isNew(const uint8_t* screen, const std::array<uint8_t, PaletteBytes>& dac) const {
    const Pictures& p = *pictures_;
    return !p.anyTaken || p.lastTaken.dac != dac ||
           std::memcmp(p.lastTaken.screen.data(), screen, p.lastTaken.screen.size()) != 0;
}

int64_t LiveVideo::nextPresentNs(Controls& controls) const {
    if (pictures_->queue.count() == 0) return NotYet;
    const int64_t at = controls.presentNs(pictures_->queue.at(0).cycle);
    return at == NotYet ? NotYet : at - pictures_->handOverNs;
}

// Window thread, with the lock held on entry and exit; drawing happens without it, on a
// copy, so that the main line can queue the next picture meanwhile.
void LiveVideo::presentDuePictures(Controls& controls, std::unique_lock<std::mutex>& lock) {
    Pictures& p = *pictures_;
    if (!sdl_->window) {
        p.queue.clear();  // nothing to show them in; never wait for them
        return;
    }
    const int64_t now = steadyNs();
    size_t due = 0;
    int64_t dueAt = 0;
    for (size_t i = 0; i < p.queue.count(); ++i) {
        const int64_t at = controls.presentNs(p.queue.at(i).cycle);
        // Handed over early by what a hand-over takes, so that the picture is there on time.
        if (at == NotYet || at - p.handOverNs > now) break;
        due = i + 1;
        dueAt = at;
    }
    if (due == 0) {
        // The next picture is drawn ahead, so that its moment costs only the hand-over.
        const bool again = p.redraw && p.anyShown;
        if (!again && (p.queue.count() == 0 || p.drawnCycle == p.queue.at(0).cycle)) return;
        if (!again) *p.work = p.queue.at(0);
        p.drawnCycle = again ? UINT64_MAX : p.work->cycle;
        p.redraw = false;
        lock.unlock();
        draw(again ? *p.shown : *p.work);
        if (again) showDrawn();
        lock.lock();
        return;
    }
    // Pictures whose moment passed while the window thread could not run are skipped to the
    // latest.
    for (; due > 1; --due) p.queue.drop();
    const bool drawn = p.drawnCycle == p.queue.at(0).cycle;
    if (!drawn) *p.work = p.queue.at(0);
    p.queue.pop();
    p.drawnCycle = UINT64_MAX;
    p.redraw = false;
    lock.unlock();
    if (!drawn) draw(*p.work);
    const int64_t plannedHandOverNs = dueAt - p.handOverNs;
    const int64_t handOverNs = steadyNs();
    showDrawn();
    const int64_t shownNs = steadyNs();
    lock.lock();
    if (drawn) p.handOverNs += (shownNs - handOverNs - p.handOverNs) / 8;
    p.shown.swap(p.work);
    p.anyShown = true;
    if (log_.on()) {
        log_.handedOver(p.shown->cycle, handOverNs - plannedHandOverNs);
        log_.shown(p.shown->cycle, shownNs - dueAt, shownNs);
    }
}

void LiveVideo::draw(const Picture& picture) {
    const std::array<uint32_t, 256> argb = formats::dacToPixels(std::span<const uint8_t, PaletteBytes>(picture.dac), 0xFF);
    if (sdl_->renderer) {
        SDL_Renderer* renderer = sdl_->renderer.get();
        for (size_t i = 0; i < sdl_->pixels.size(); ++i) sdl_->pixels[i] = argb[picture.screen[i]];
        SDL_UpdateTexture(sdl_->texture.get(), nullptr, sdl_->pixels.data(), ScreenWidth * sizeof(uint32_t));
        if (options_.scaling != Scaling::Sharp || !SDL_RenderTargetSupported(renderer)) return;
        // Sharp, first stage: the largest whole multiple that fits, each pixel a block.
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        const PictureRect r = pictureRect(w, h, Scaling::Sharp);
        const int upW = ScreenWidth * std::max(1, r.w / ScreenWidth);
        const int upH = ScreenHeight * std::max(1, r.h / ScreenHeight);
        if (!sdl_->upscaled || sdl_->upscaledW != upW || sdl_->upscaledH != upH) {
            sdl_->upscaled.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, upW, upH));
            if (!sdl_->upscaled) return;
            SDL_SetTextureScaleMode(sdl_->upscaled.get(), SDL_ScaleModeLinear);
            sdl_->upscaledW = upW;
            sdl_->upscaledH = upH;
        }
        SDL_SetRenderTarget(renderer, sdl_->upscaled.get());
        SDL_RenderCopy(renderer, sdl_->texture.get(), nullptr, nullptr);
        SDL_SetRenderTarget(renderer, nullptr);
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_->window.get());
    if (!surface || surface->format->BytesPerPixel != 4) return;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    sdl_->scaler.draw(static_cast<uint32_t*>(surface->pixels), static_cast<size_t>(surface->pitch), surface->w,
                      surface->h, options_.scaling, picture.screen.data(), argb);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void LiveVideo::showDrawn() {
    if (!sdl_->renderer) {
        SDL_UpdateWindowSurface(sdl_->window.get());
        return;
    }
    SDL_Renderer* renderer = sdl_->renderer.get();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    const PictureRect r = pictureRect(w, h, options_.scaling);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    // Sharp, second stage: the whole multiple resampled linearly to the picture's place.
    const bool sharp = options_.scaling == Scaling::Sharp && sdl_->upscaled;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, sharp ? sdl_->upscaled.get() : sdl_->texture.get(), nullptr, &dst);
    SDL_RenderPresent(renderer);
}

// The picture on screen, copied out so that the file is written without the lock.
void LiveVideo::saveScreenshot() {
    Picture picture;
    {
        std::lock_guard lock(mutex_);
        if (!pictures_->anyShown) {
            std::fprintf(stderr, "ktorv: no picture on screen yet to save\n");
            return;
        }
        picture = *pictures_->shown;
    }
    live::saveScreenshot(options_.screenshotDir, picture);
}

}  // namespace live
