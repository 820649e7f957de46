#include "platform/live_host.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
        deliverTimerInterrupt();
        ++interruptGeneration_;
        mainCv_.notify_all();
    }
}

void LiveHost::idle() {
    pumpEvents();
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
        const int scale = std::clamp(options_.scale, 1, 16);
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        sdl_->window.reset(SDL_CreateWindow("K-TORV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                            320 * scale, 240 * scale, flags));
        if (sdl_->window) sdl_->renderer.reset(SDL_CreateRenderer(sdl_->window.get(), -1, 0));
        if (sdl_->renderer)
            sdl_->texture.reset(SDL_CreateTexture(sdl_->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                                  SDL_TEXTUREACCESS_STREAMING, 320, 200));
        if (!sdl_->texture) {
            // The display went away between start-up and now: end the show cleanly.
            stopRequested_ = true;
            return;
        }
    }
    SDL_ShowWindow(sdl_->window.get());
}

void LiveHost::present(uint64_t scanOut) {
    if (!sdl_->texture) return;
    const Devices& d = devices();
    std::array<uint32_t, 256> argb;
    for (int i = 0; i < 256; ++i)
        argb[i] = 0xFF000000u | uint32_t{widenDac(d.dac[i * 3])} << 16 |
                  uint32_t{widenDac(d.dac[i * 3 + 1])} << 8 | widenDac(d.dac[i * 3 + 2]);
    const VideoMemory& screen = videoMemory();
    for (size_t i = 0; i < sdl_->pixels.size(); ++i) sdl_->pixels[i] = argb[screen[i]];
    SDL_UpdateTexture(sdl_->texture.get(), nullptr, sdl_->pixels.data(), 320 * sizeof(uint32_t));

    // 4:3 in the middle of the window: the pixels are 1.2 times taller than wide.
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_->renderer.get(), &w, &h);
    SDL_Rect dst{0, 0, w, h};
    if (w * 3 > h * 4) {
        dst.w = h * 4 / 3;
        dst.x = (w - dst.w) / 2;
    } else {
        dst.h = w * 3 / 4;
        dst.y = (h - dst.h) / 2;
    }
    SDL_SetRenderDrawColor(sdl_->renderer.get(), 0, 0, 0, 255);
    SDL_RenderClear(sdl_->renderer.get());
    SDL_RenderCopy(sdl_->renderer.get(), sdl_->texture.get(), nullptr, &dst);
    SDL_RenderPresent(sdl_->renderer.get());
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
