#include "platform/live_host.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <array>
#include <vector>

#include "platform/capture_outputs.h"
#include "platform/display_timing.h"

namespace machine {
namespace {

constexpr uint64_t CyclesPerRefresh = DotsPerFrame * TimerHz / DotClockHz;  // 17,024
constexpr int AudioDeviceFrames = 1024;
constexpr size_t AudioPrimeFrames = 2048;  // ~46 ms of silence ahead of the first update

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

// GL drawn by the processor (Mesa's llvmpipe, as on a virtual display) costs far more than
// SDL's own software renderer for one scaled picture, and runs threads of its own.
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
// window's own surface, which costs less than any renderer the processor draws.
// SDL_RENDER_DRIVER=software asks for the window surface in every case.
SDL_Renderer* createHardwareRenderer(SDL_Window* window) {
    const char* asked = std::getenv("SDL_RENDER_DRIVER");
    if (asked && std::strcmp(asked, "software") == 0) return nullptr;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer && !asked && softwareGl(renderer)) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    return renderer;
}

}  // namespace

// Every SDL resource the host holds, each given back in reverse order.
struct LiveHost::Sdl {
    struct Subsystem {
        Uint32 flags;
        explicit Subsystem(Uint32 f) : flags(f) {
            if (SDL_InitSubSystem(flags) != 0) {
                flags = 0;
                throw HostError(SDL_GetError());
            }
        }
        ~Subsystem() {
            if (flags) SDL_QuitSubSystem(flags);
        }
        Subsystem(const Subsystem&) = delete;
        Subsystem& operator=(const Subsystem&) = delete;
    };
    std::unique_ptr<Subsystem> video;
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture;
    std::unique_ptr<Subsystem> audio;
    SDL_AudioDeviceID audioDevice = 0;
    bool audioPrimed = false;
    std::array<uint32_t, 64'000> pixels{};
    std::vector<uint16_t> columnRuns;        // window columns per picture column
    std::array<uint8_t, 64'000> shownScreen{};  // what the window shows now
    std::array<uint8_t, 768> shownDac{};
    bool redraw = true;

    ~Sdl() {
        if (audioDevice) SDL_CloseAudioDevice(audioDevice);
    }
};

LiveHost::LiveHost(LiveOptions options, const volatile std::sig_atomic_t* stopSignal)
    : options_(options), stopSignal_(stopSignal), start_(Clock::now()), sdl_(std::make_unique<Sdl>()) {
    if (!options_.timingLog.empty()) {
        interruptTimes_.reserve(1 << 20);  // hours of interrupts
        presentTimes_.reserve(1 << 20);
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are the host's own
    const auto noDisplay = [](const std::string& why) {
        return HostError("no display available (" + why +
                         "); to record the show instead, run it with --record show.mkv");
    };
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        throw noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    try {
        sdl_->video = std::make_unique<Sdl::Subsystem>(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    } catch (const HostError& e) {
        throw noDisplay(e.what());
    }
    // SDL falls back to drivers that show nothing; only a user who asks for one gets it.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!chosen && (driver == "offscreen" || driver == "dummy"))
        throw noDisplay("only the " + driver + " video driver is available");
}

LiveHost::~LiveHost() {
    stopInterrupts();
    if (!options_.timingLog.empty()) writeTimingLog();
}

void LiveHost::stopInterrupts() {
    {
        std::lock_guard lock(cpu_);
        quit_ = true;
    }
    timerCv_.notify_all();
    if (interruptThread_.joinable()) interruptThread_.join();
}

void LiveHost::start() { interruptThread_ = std::thread([this] { interruptLoop(); }); }

uint64_t LiveHost::realNow() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    return static_cast<uint64_t>(ns) * TimerHz / 1'000'000'000u;
}

LiveHost::Clock::time_point LiveHost::timeOf(uint64_t cycle) const {
    // Rounded up, so that a wake-up at this time has really reached the cycle.
    const uint64_t ns = (cycle * 1'000'000'000u + TimerHz - 1) / TimerHz;
    return start_ + std::chrono::nanoseconds(ns);
}

uint64_t LiveHost::now() { return std::max(lineTime_, realNow()); }

void LiveHost::cli() {
    if (onInterruptThread()) return;  // a handler already holds the CPU
    if (cliDepth_++ == 0) cpu_.lock();
}

void LiveHost::sti() {
    if (onInterruptThread()) return;
    if (cliDepth_ > 0 && --cliDepth_ == 0) cpu_.unlock();
}

void LiveHost::interruptLoop() {
    setInterruptThread(true);
    std::unique_lock lock(cpu_);
    while (!quit_) {
        Devices& d = devices();
        if (!d.pitArmed) {
            timerCv_.wait(lock);
            continue;
        }
        const uint64_t due = d.pitDeadline;
        if (Clock::now() < timeOf(due)) {
            timerCv_.wait_until(lock, timeOf(due));
            continue;  // the deadline may have moved meanwhile
        }
        // The handler runs at the cycle the timer ran out, however late the thread woke:
        // the next deadline counts from there, so lateness never accumulates.
        if (!options_.timingLog.empty()) note('i', due);
        const uint32_t clockBefore = devices().dosClock.load(std::memory_order_relaxed);
        deliverTimerInterrupt();
        // What the main line polls changes only with the system tick (tickCount, through 1Ch);
        // the music's own interrupts need not wake it.
        if (devices().dosClock.load(std::memory_order_relaxed) != clockBefore) {
            ++interruptGeneration_;
            mainCv_.notify_all();
        }
    }
}

void LiveHost::idle() {
    // Window events once a refresh are plenty, and cost the X connection a round trip less
    // at every edge.
    if (frameAt(lineTime_) != eventsPumpedFrame_) {
        eventsPumpedFrame_ = frameAt(lineTime_);
        pumpEvents();
    }
    if ((stopRequested_ || (stopSignal_ && *stopSignal_)) && !stopThrown_) {
        stopThrown_ = true;  // once: the shut-down that follows must be able to run
        throw Stop{};
    }
    const uint64_t before = lineTime_;
    const uint64_t target = nextDisplayEvent(lineTime_);
    uint64_t real = realNow();
    if (real < target) {
        std::unique_lock lock(cpu_);
        const uint64_t seen = interruptGeneration_;
        mainCv_.wait_until(lock, timeOf(target), [&] { return interruptGeneration_ != seen; });
        real = realNow();
    }
    if (real >= target) {
        // A wake-up a little late still lands on the edge it waited for, so the two-line
        // retrace is never missed; a main line a whole refresh behind catches up.
        lineTime_ = real - target < CyclesPerRefresh ? target : std::max(target, lastDisplayEvent(real));
    } else {
        lineTime_ = std::max(lineTime_, real);  // woken by an interrupt
    }
    if (devices().mode == ModeGraphics && frameAt(lineTime_) >= 1) {
        const uint64_t n = frameAt(lineTime_);
        const uint64_t lastScanOut = scanOutCycle(n) <= lineTime_ ? n : n - 1;
        if (lastScanOut >= 1 && scanOutCycle(lastScanOut) > before) present(scanOutCycle(lastScanOut));
    }
}

void LiveHost::pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                stopRequested_ = true;
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_ESCAPE) stopRequested_ = true;
                if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) &&
                    sdl_->window) {
                    const bool full = SDL_GetWindowFlags(sdl_->window.get()) & SDL_WINDOW_FULLSCREEN;
                    SDL_SetWindowFullscreen(sdl_->window.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) stopRequested_ = true;
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    sdl_->redraw = true;
                break;
            default:
                break;
        }
    }
}

void LiveHost::videoModeSet(uint8_t mode) {
    if (mode != ModeGraphics) {
        if (sdl_->window) SDL_HideWindow(sdl_->window.get());
        return;
    }
    if (!sdl_->window) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window surface is plain memory
        const int scale = std::clamp(options_.scale, 1, 16);
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        sdl_->window.reset(SDL_CreateWindow("K-TORV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                            320 * scale, 240 * scale, flags));
        // A window is drawn here into its own surface: cheap, and no GL driver is loaded. A
        // full screen is many times larger, so it goes to the graphics card when there is one.
        if (sdl_->window && options_.fullscreen) sdl_->renderer.reset(createHardwareRenderer(sdl_->window.get()));
        if (sdl_->renderer)
            sdl_->texture.reset(SDL_CreateTexture(sdl_->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                                  SDL_TEXTUREACCESS_STREAMING, 320, 200));
        if (!sdl_->window || (sdl_->renderer && !sdl_->texture)) {
            // The display went away between start-up and now: end the show cleanly.
            stopRequested_ = true;
            return;
        }
    }
    SDL_ShowWindow(sdl_->window.get());
}

namespace {

// The picture's place in a w x h window: 4:3 in the middle, the pixels 1.2 times taller
// than wide.
SDL_Rect fourToThree(int w, int h) {
    SDL_Rect dst{0, 0, w, h};
    if (w * 3 > h * 4) {
        dst.w = h * 4 / 3;
        dst.x = (w - dst.w) / 2;
    } else {
        dst.h = w * 3 / 4;
        dst.y = (h - dst.h) / 2;
    }
    return dst;
}

// Nearest-neighbour scaling of the picture into a 32-bit surface, through the colour table
// as it goes: each picture pixel fills the run of window columns that shows it, and window
// rows that show the same picture row are copies of the one before. Only the bars beside
// the picture are cleared.
void scaleInto(SDL_Surface* surface, const VideoMemory& screen, const std::array<uint32_t, 256>& argb,
               std::vector<uint16_t>& runs) {
    const SDL_Rect dst = fourToThree(surface->w, surface->h);
    auto* base = static_cast<uint8_t*>(surface->pixels);
    const size_t pitch = static_cast<size_t>(surface->pitch);
    if (dst.w <= 0 || dst.h <= 0) return;
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + y * pitch);
        if (y < dst.y || y >= dst.y + dst.h) {
            std::memset(row, 0, sizeof(uint32_t) * surface->w);
        } else {
            std::memset(row, 0, sizeof(uint32_t) * dst.x);
            std::memset(row + dst.x + dst.w, 0, sizeof(uint32_t) * (surface->w - dst.x - dst.w));
        }
    }
    if (runs.size() != 321 || runs[320] != dst.w) {
        // runs[x]: how many window columns show picture column x; runs[320] the width.
        runs.assign(321, 0);
        for (int x = 0; x < dst.w; ++x) ++runs[x * 320 / dst.w];
        runs[320] = static_cast<uint16_t>(dst.w);
    }
    int previous = -1;
    for (int y = 0; y < dst.h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + (dst.y + y) * pitch) + dst.x;
        const int source = y * 200 / dst.h;
        if (source == previous) {
            std::memcpy(row, reinterpret_cast<const uint8_t*>(row) - pitch, sizeof(uint32_t) * dst.w);
            continue;
        }
        const uint8_t* from = &screen[static_cast<size_t>(source) * 320];
        if (dst.w == 640) {
            // The default window: every picture column two window columns wide.
            for (int x = 0; x < 320; ++x) row[2 * x] = row[2 * x + 1] = argb[from[x]];
        } else if (dst.w == 960) {
            for (int x = 0; x < 320; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = argb[from[x]];
        } else {
            uint32_t* out = row;
            for (int x = 0; x < 320; ++x) {
                const uint32_t v = argb[from[x]];
                for (uint16_t k = runs[x]; k > 0; --k) *out++ = v;
            }
        }
        previous = source;
    }
}

}  // namespace

void LiveHost::present(uint64_t scanOut) {
    if (!sdl_->window) return;
    const Devices& d = devices();
    const VideoMemory& screen = videoMemory();
    // The same picture as the window shows already (a tick-paced scene between its steps,
    // the credits' second refresh of a frame) is not drawn again.
    if (!sdl_->redraw && std::memcmp(sdl_->shownScreen.data(), screen.data(), sdl_->shownScreen.size()) == 0 &&
        sdl_->shownDac == d.dac)
        return;
    sdl_->redraw = false;
    std::memcpy(sdl_->shownScreen.data(), screen.data(), sdl_->shownScreen.size());
    sdl_->shownDac = d.dac;
    std::array<uint32_t, 256> argb;
    for (int i = 0; i < 256; ++i)
        argb[i] = 0xFF000000u | uint32_t{widenDac(d.dac[i * 3])} << 16 |
                  uint32_t{widenDac(d.dac[i * 3 + 1])} << 8 | widenDac(d.dac[i * 3 + 2]);
    if (sdl_->renderer) {
        for (size_t i = 0; i < sdl_->pixels.size(); ++i) sdl_->pixels[i] = argb[screen[i]];
        SDL_UpdateTexture(sdl_->texture.get(), nullptr, sdl_->pixels.data(), 320 * sizeof(uint32_t));
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(sdl_->renderer.get(), &w, &h);
        const SDL_Rect dst = fourToThree(w, h);
        SDL_SetRenderDrawColor(sdl_->renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(sdl_->renderer.get());
        SDL_RenderCopy(sdl_->renderer.get(), sdl_->texture.get(), nullptr, &dst);
        SDL_RenderPresent(sdl_->renderer.get());
    } else {
        SDL_Surface* surface = SDL_GetWindowSurface(sdl_->window.get());
        if (!surface || surface->format->BytesPerPixel != 4) return;
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        scaleInto(surface, screen, argb, sdl_->columnRuns);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(sdl_->window.get());
    }
    if (!options_.timingLog.empty()) note('p', scanOut);
}

void LiveHost::note(char kind, uint64_t cycle) {
    auto& list = kind == 'i' ? interruptTimes_ : presentTimes_;
    if (list.size() == list.capacity()) return;  // never allocate at interrupt time
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - timeOf(cycle));
    list.push_back({kind, cycle, static_cast<int64_t>(late.count())});
}

void LiveHost::writeTimingLog() {
    std::FILE* f = std::fopen(options_.timingLog.c_str(), "w");
    if (!f) return;
    for (const auto* list : {&interruptTimes_, &presentTimes_})
        for (const Lateness& l : *list)
            std::fprintf(f, "%c\t%llu\t%lld\n", l.kind, static_cast<unsigned long long>(l.cycle),
                         static_cast<long long>(l.ns));
    std::fclose(f);
}

bool LiveHost::audioOpen(std::string* error) {
    try {
        sdl_->audio = std::make_unique<Sdl::Subsystem>(SDL_INIT_AUDIO);
    } catch (const HostError& e) {
        if (error) *error = e.what();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(AudioRateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = AudioDeviceFrames;
    sdl_->audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (sdl_->audioDevice == 0) {
        if (error) *error = SDL_GetError();
        sdl_->audio.reset();
        return false;
    }
    sdl_->audioPrimed = false;
    SDL_PauseAudioDevice(sdl_->audioDevice, 0);
    return true;
}

void LiveHost::audioWrite(const int16_t* frames, size_t frameCount) {
    if (!sdl_->audioDevice) return;
    if (!sdl_->audioPrimed) {
        // A little silence first, so that the device never runs dry between two updates.
        std::vector<int16_t> silence(AudioPrimeFrames * 2, 0);
        SDL_QueueAudio(sdl_->audioDevice, silence.data(), static_cast<Uint32>(silence.size() * 2));
        sdl_->audioPrimed = true;
    }
    SDL_QueueAudio(sdl_->audioDevice, frames, static_cast<Uint32>(frameCount * 4));
}

void LiveHost::audioClose() {
    if (sdl_->audioDevice) SDL_CloseAudioDevice(sdl_->audioDevice);
    sdl_->audioDevice = 0;
    sdl_->audio.reset();
}

}  // namespace machine
