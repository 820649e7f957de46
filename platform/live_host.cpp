#include "platform/live_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "formats/palette.h"
#include "formats/png_writer.h"
#include "platform/capture_outputs.h"
#include "platform/cycle_time.h"
#include "platform/display_timing.h"
#include "platform/virtual_time.h"
#include "platform/window_scaler.h"

namespace machine {
namespace {

constexpr int AudioDeviceFrames = 1024;
// Sound queued ahead of the device beyond its own buffer: the gap between two music ticks
// (20 ms at 125 bpm) and room for the interrupt thread to wake late, grown by how late it
// has woken lately. The queue is kept there by running the machine's clock a little
// faster or slower, never by a gap in the sound.
constexpr int64_t LeadBaseNs = 60'000'000;
constexpr int64_t LeadMostNs = 500'000'000;
constexpr int64_t ClockStepMostNs = 500'000;    // per sound-card update: 2.5% of pace at most
constexpr int64_t CatchUpMostNs = 5'000'000;     // the same when the queue is near empty
constexpr int64_t DeviceWaitMostNs = 50'000'000; // and when it is far too full
constexpr size_t PictureQueueLength = 64;       // 0.9 s of refreshes, above the longest lead
constexpr int64_t EventsEveryNs = 5'000'000;    // window events read this often
constexpr int64_t EventsClearOfPictureNs = 2'000'000;


// The threads that keep time ask for real-time round-robin where the user may have it (root,
// CAP_SYS_NICE, or an rtprio limit such as an audio group's): the kernel then wakes them at
// their moment however busy the machine is, which no nice level does. Their work at each
// wake-up is short. The priorities stay low, under any sound server's own threads; without
// the right, SDL's nice level is all there is.
constexpr int SoundThreadPriority = 3;   // the sound card's interrupts and the device's callback
constexpr int WindowThreadPriority = 2;  // a picture's hand-over
void askRealTime(int priority, SDL_ThreadPriority otherwise) {
    sched_param param{};
    param.sched_priority = priority;
    // The calling thread only; a child process starts at the ordinary policy.
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return;
    SDL_SetThreadPriority(otherwise);
}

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
    std::array<uint32_t, 64'000> pixels{};
    WindowScaler scaler;

    ~Sdl() {
        if (audioDevice) SDL_CloseAudioDevice(audioDevice);
    }
};

// Pictures between their scan-out and the moment their sound leaves the device, oldest
// first, and the one the window shows.
struct LiveHost::Pictures {
    struct Picture {
        uint64_t cycle = 0;
        std::array<uint8_t, 64'000> screen{};
        std::array<uint8_t, 768> dac{};
    };
    // Each slot its own buffer, so that a picture goes into the queue by a swap of pointers.
    std::vector<std::unique_ptr<Picture>> ring;
    size_t head = 0, count = 0;
    uint64_t dropped = 0;
    Picture shown;                 // what the window shows now
    bool anyShown = false;
    Picture work;                  // the one being drawn, a copy the window thread owns
    bool redraw = true;            // the window needs its picture again (exposed, resized)
    uint64_t drawnCycle = UINT64_MAX;  // a waiting picture already drawn, not yet shown
    int64_t lastDelayNs = 0;       // scan-out to sound, the last time it was known
    int64_t handOverNs = 0;        // what handing a drawn picture to the window takes, lately
    // The main line's own, used without the lock: the next picture is filled in here.
    std::unique_ptr<Picture> spare = std::make_unique<Picture>();
    Picture lastTaken;
    bool anyTaken = false;

    Pictures() {
        ring.reserve(PictureQueueLength);
        for (size_t i = 0; i < PictureQueueLength; ++i) ring.push_back(std::make_unique<Picture>());
    }
    Picture& at(size_t i) { return *ring[(head + i) % ring.size()]; }
    void pop() {
        head = (head + 1) % ring.size();
        --count;
    }
};

LiveHost::LiveHost(LiveOptions options, const std::atomic<bool>* stopSignal)
    : options_(options), stopSignal_(stopSignal), sdl_(std::make_unique<Sdl>()),
      pictures_(std::make_unique<Pictures>()), gate_(options_.fromScene) {
    if (!options_.timingLog.empty()) {
        interruptTimes_.reserve(1 << 20);  // hours of interrupts
        presentTimes_.reserve(1 << 20);
        handOverTimes_.reserve(1 << 20);
        presented_.reserve(1 << 20);
        callbacks_.reserve(1 << 20);
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are the host's own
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
    audioClose();  // the device's thread reads members that go before sdl_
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

int64_t LiveHost::hostNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

uint64_t LiveHost::realNow() const { return nsToCycles(hostNs() - epochNs_.load(std::memory_order_relaxed)); }

LiveHost::Clock::time_point LiveHost::timeOf(uint64_t cycle) const {
    // Rounded up, so that a wake-up at this time has really reached the cycle.
    return Clock::time_point(std::chrono::nanoseconds(epochNs_.load(std::memory_order_relaxed) + cyclesToNs(cycle)));
}

void LiveHost::startClock() {
    // The machine's time starts with the main line's first wait: everything before it took
    // no machine time, as on the capture host, so start-up's own pace changes nothing.
    {
        std::lock_guard lock(cpu_);
        epochNs_.store(hostNs() - cyclesToNs(lineTime_), std::memory_order_relaxed);
        clockRunning_ = true;
    }
    timerCv_.notify_all();
}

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
    askRealTime(SoundThreadPriority, SDL_THREAD_PRIORITY_TIME_CRITICAL);
    std::unique_lock lock(cpu_);
    while (!quit_) {
        Devices& d = devices();
        if (!clockRunning_ || paused_ || !d.pitArmed) {
            timerCv_.wait(lock);
            continue;
        }
        const uint64_t due = d.pitDeadline;
        const Clock::time_point at = timeOf(due);
        int64_t lateNs = 0;
        if (Clock::now() < at) {
            timerCv_.wait_until(lock, at);
            const Clock::time_point woke = Clock::now();
            // The deadline may have moved meanwhile, or the clock been slowed.
            if (quit_ || !d.pitArmed || d.pitDeadline != due || woke < timeOf(due)) continue;
            lateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(woke - at).count();
        }
        // How late this machine wakes a thread that sleeps until a set time decides how
        // much sound must wait in the queue; the worst of late fades over a few seconds.
        wakeLateNs_ = std::max(lateNs, wakeLateNs_ - wakeLateNs_ / 256);
        if (!options_.timingLog.empty()) note('i', due, lateNs);
        // The handler runs at the cycle the timer ran out, however late the thread woke:
        // the next deadline counts from there, and the sound card mixes up to there.
        const uint32_t clockBefore = devices().dosClock.load(std::memory_order_relaxed);
        deliverTimerInterrupt();
        // What the main line polls changes only with the system tick (tickCount, through 1Ch);
        // the music's own interrupts need not wake it.
        if (devices().dosClock.load(std::memory_order_relaxed) != clockBefore) {
            ++interruptGeneration_;
            lastTickCycle_ = due;
            mainCv_.notify_all();
        }
    }
}

void LiveHost::idle() {
    if ((stopRequested_.load(std::memory_order_relaxed) || (stopSignal_ && *stopSignal_)) && !stopThrown_) {
        stopThrown_ = true;  // once: the shut-down that follows must be able to run
        throw Stop{};
    }
    if (!clockRunning_) {
        if (!gate_.open()) {
            idleInVirtualTime();
            return;
        }
        startClock();
    }
    const uint64_t before = lineTime_;
    const uint64_t target = nextDisplayEvent(lineTime_);
    bool ticked = false;
    uint64_t tickCycle = 0;
    {
        std::unique_lock lock(cpu_);
        const uint64_t seen = interruptGeneration_;
        // A stop asked for by the window or a signal also ends the wait; a pause holds the
        // main line where it is (the clock moves on when it ends, by the pause's length).
        for (;;) {
            mainCv_.wait_until(lock, timeOf(target), [&] {
                return interruptGeneration_ != seen || stopRequested_.load(std::memory_order_relaxed) || paused_;
            });
            if (!paused_) break;
            mainCv_.wait(lock, [&] { return !paused_ || stopRequested_.load(std::memory_order_relaxed); });
            if (stopRequested_.load(std::memory_order_relaxed)) break;
        }
        if (interruptGeneration_ != seen) {
            ticked = true;
            tickCycle = lastTickCycle_;
        }
    }
    const uint64_t real = realNow();
    if (real >= target) {
        // A wake-up a little late still lands on the edge it waited for, so the two-line
        // retrace is never missed; a main line a whole refresh behind catches up, as a slow
        // PC drops a frame.
        lineTime_ = real - target < CyclesPerRefresh ? target : std::max(target, lastDisplayEvent(real));
    } else if (ticked) {
        lineTime_ = std::max(lineTime_, tickCycle);  // the tick's own cycle, not the wake-up's
    }
    if (devices().mode == ModeGraphics && frameAt(lineTime_) >= 1) {
        const uint64_t n = frameAt(lineTime_);
        const uint64_t lastScanOut = scanOutCycle(n) <= lineTime_ ? n : n - 1;
        if (lastScanOut >= 1 && scanOutCycle(lastScanOut) > before) takePicture(scanOutCycle(lastScanOut));
    }
}

// Until the scene asked for with --from, the machine runs as on the capture host: time
// moves from one event to the next at once, interrupts are delivered here, in order, and
// the sound card's output is dropped. At that scene's first refresh the steady clock takes
// the machine over where it stands.
void LiveHost::idleInVirtualTime() {
    bool refresh = false;
    {
        std::lock_guard lock(cpu_);
        setInterruptThread(true);  // the handlers' cli and sti: the CPU is held already
        refresh = stepVirtualTime(lineTime_);
        setInterruptThread(false);
    }
    if (refresh && gate_.passRefresh(scene_, lineTime_)) {
        takePicture(lineTime_);
        startClock();
    }
}

void LiveHost::togglePause() {
    const SDL_AudioDeviceID device = audioDeviceId_.load();
    {
        std::lock_guard lock(cpu_);
        if (!paused_) {
            paused_ = true;
            pausedAtNs_ = hostNs();
        } else {
            // The machine takes up again where it stopped: its clock skips the pause.
            epochNs_.fetch_add(hostNs() - pausedAtNs_, std::memory_order_relaxed);
            paused_ = false;
        }
        pausedForWindow_.store(paused_, std::memory_order_relaxed);
    }
    // The queued sound waits in the device, so it goes on sample for sample; the device's
    // phase is found anew after it.
    if (pausedForWindow_.load()) {
        if (device) SDL_PauseAudioDevice(device, 1);
    } else {
        playoutRestart_.store(true);
        if (device) SDL_PauseAudioDevice(device, 0);
    }
    timerCv_.notify_all();
    mainCv_.notify_all();
    std::fprintf(stderr, "ktorv: %s\n", pausedForWindow_.load() ? "paused (Space goes on)" : "going on");
}

// The picture on screen, as an indexed PNG with its colour table, under a name not yet
// taken: ktorv-0000.png, ktorv-0001.png, ...
void LiveHost::saveScreenshot() {
    Pictures::Picture picture;
    {
        std::lock_guard lock(uiMutex_);
        if (!pictures_->anyShown) {
            std::fprintf(stderr, "ktorv: no picture on screen yet to save\n");
            return;
        }
        picture = pictures_->shown;
    }
    const std::string dir = options_.screenshotDir.empty() ? "." : options_.screenshotDir;
    for (int n = 0; n < 10'000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/ktorv-%04d.png", n);
        const std::string path = dir + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);  // never over another
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::fprintf(stderr, "ktorv: cannot save a screenshot in %s: %s\n", dir.c_str(), std::strerror(errno));
            return;
        }
        ::close(fd);
        if (formats::writeIndexedPng(path, picture.screen, 320, 200, picture.dac)) {
            std::fprintf(stderr, "ktorv: screenshot saved as %s\n", path.c_str());
        } else {
            std::remove(path.c_str());
            std::fprintf(stderr, "ktorv: cannot write the screenshot %s\n", path.c_str());
        }
        return;
    }
    std::fprintf(stderr, "ktorv: cannot save a screenshot in %s: ktorv-0000.png to ktorv-9999.png all exist\n",
                 dir.c_str());
}

int LiveHost::run(const std::function<int()>& show) {
    start();
    int status = 0;
    std::exception_ptr failure;
    std::thread machine([&] {
        try {
            status = show();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(uiMutex_);
        machineDone_ = true;
        uiCv_.notify_all();
    });
    uiLoop();
    machine.join();
    stopInterrupts();
    if (failure) std::rethrow_exception(failure);
    return status;
}

// The window's own thread: the one that made the video subsystem. It opens and hides the
// window when the machine sets its mode, shows each picture at its moment and reads the
// window's events, whatever the main line is busy with.
void LiveHost::uiLoop() {
    askRealTime(WindowThreadPriority, SDL_THREAD_PRIORITY_HIGH);
    std::unique_lock lock(uiMutex_);
    int64_t nextEventsNs = 0;
    for (;;) {
        if (windowAnswered_ != windowRequest_) {
            const uint64_t request = windowRequest_;
            const bool wanted = windowWanted_;
            lock.unlock();
            applyWindow(wanted);
            lock.lock();
            windowAnswered_ = request;
            uiCv_.notify_all();
            continue;
        }
        if (machineDone_) return;
        // Events wait while a picture is about to be handed over, but never longer than
        // one more period: a window thread behind its pictures still reads its keys.
        const int64_t now = hostNs();
        const int64_t untilPicture = nextPresentNs() - now;
        const bool eventsWait = now >= nextEventsNs && now - nextEventsNs < EventsEveryNs &&
                                !pausedForWindow_.load(std::memory_order_relaxed) && untilPicture > 0 &&
                                untilPicture <= EventsClearOfPictureNs;
        if (now >= nextEventsNs && !eventsWait) {
            lock.unlock();
            pumpEvents();
            lock.lock();
            nextEventsNs = hostNs() + EventsEveryNs;
        }
        const bool paused = pausedForWindow_.load(std::memory_order_relaxed);
        if (!paused) presentDuePictures(lock);
        const int64_t wake = paused ? nextEventsNs : std::min(eventsWait ? INT64_MAX : nextEventsNs, nextPresentNs());
        if (windowAnswered_ == windowRequest_ && !machineDone_)
            uiCv_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(wake)));
    }
}

void LiveHost::pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                requestStop();
                break;
            case SDL_KEYDOWN:
                if (event.key.repeat) break;
                if (event.key.keysym.sym == SDLK_ESCAPE) requestStop();
                if (event.key.keysym.sym == SDLK_SPACE || event.key.keysym.sym == SDLK_PAUSE) togglePause();
                if (event.key.keysym.sym == SDLK_F12 || event.key.keysym.sym == SDLK_PRINTSCREEN) saveScreenshot();
                if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) &&
                    sdl_->window) {
                    const bool full = SDL_GetWindowFlags(sdl_->window.get()) & SDL_WINDOW_FULLSCREEN;
                    SDL_SetWindowFullscreen(sdl_->window.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) requestStop();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    std::lock_guard lock(uiMutex_);
                    pictures_->redraw = true;
                }
                break;
            default:
                break;
        }
    }
}

void LiveHost::requestStop() {
    stopRequested_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(cpu_);  // so that a main line about to wait sees it
    mainCv_.notify_all();
}

// The machine's mode set: the window thread opens the window (and the machine waits for
// it, as a mode set takes its time) or hides it.
void LiveHost::videoModeSet(uint8_t mode) {
    std::unique_lock lock(uiMutex_);
    windowWanted_ = mode == ModeGraphics;
    const uint64_t request = ++windowRequest_;
    if (!windowWanted_) {
        // Back in text mode the pictures still waiting for their sound have nowhere to go;
        // the next graphics picture is queued whatever it is.
        pictures_->count = 0;
        pictures_->drawnCycle = UINT64_MAX;
        pictures_->anyTaken = false;
    }
    uiCv_.notify_all();
    if (windowWanted_) uiCv_.wait(lock, [&] { return windowAnswered_ >= request; });
}

void LiveHost::applyWindow(bool wanted) {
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
            std::fprintf(stderr, "ktorv: cannot open the window: %s\n", SDL_GetError());
            sdl_->texture.reset();
            sdl_->renderer.reset();
            sdl_->window.reset();
            requestStop();
            return;
        }
    }
    SDL_ShowWindow(sdl_->window.get());
}

void LiveHost::takePicture(uint64_t scanOut) {
    Pictures& p = *pictures_;
    const VideoMemory& screen = videoMemory();
    const Devices& d = devices();
    // The picture is compared and copied without the window's lock: a main line that a busy
    // machine puts aside must not hold the window thread past a picture's moment.
    // The same picture as the one before (a tick-paced scene between its steps, the
    // credits' second refresh of a frame) is not queued or drawn again.
    if (p.anyTaken && std::memcmp(p.lastTaken.screen.data(), screen.data(), p.lastTaken.screen.size()) == 0 &&
        p.lastTaken.dac == d.dac)
        return;
    Pictures::Picture& next = *p.spare;
    next.cycle = scanOut;
    std::memcpy(next.screen.data(), screen.data(), next.screen.size());
    next.dac = d.dac;
    p.lastTaken = next;
    p.anyTaken = true;
    std::lock_guard lock(uiMutex_);
    if (p.count == p.ring.size()) {
        p.pop();
        ++p.dropped;
    }
    std::swap(p.ring[(p.head + p.count) % p.ring.size()], p.spare);
    ++p.count;
    uiCv_.notify_all();
}

bool LiveHost::presentTime(uint64_t cycle, int64_t* hostNs) const {
    const int64_t scanOutNs = epochNs_.load(std::memory_order_relaxed) + cyclesToNs(cycle);
    *hostNs = scanOutNs;
    if (!streaming_.load(std::memory_order_acquire)) return false;  // no sound: at once
    int64_t anchorFrame = 0;
    uint64_t anchorCycle = 0;
    {
        std::lock_guard lock(anchorMutex_);
        anchorFrame = anchorFrame_;
        anchorCycle = anchorCycle_;
    }
    const auto sinceAnchor = static_cast<int64_t>(cycle - anchorCycle);  // earlier: negative
    const int64_t frame = anchorFrame + sinceAnchor * AudioRateHz / static_cast<int64_t>(TimerHz);
    int64_t leave = 0;
    if (playout_ && playout_->leaveTime(frame, &leave)) {
        pictures_->lastDelayNs = leave - scanOutNs;
        *hostNs = leave;
    } else {
        // Between a short callback and the next whole one the device's phase is unknown for
        // a moment; the delay it had will do.
        *hostNs = scanOutNs + pictures_->lastDelayNs;
    }
    return true;
}

int64_t LiveHost::nextPresentNs() const {
    if (pictures_->count == 0) return INT64_MAX;
    int64_t at = 0;
    presentTime(pictures_->at(0).cycle, &at);
    return at - pictures_->handOverNs;
}

// Window thread, with uiMutex_ held on entry and exit; drawing happens without it, on a
// copy, so that the main line can queue the next picture meanwhile.
void LiveHost::presentDuePictures(std::unique_lock<std::mutex>& lock) {
    Pictures& p = *pictures_;
    if (!sdl_->window) {
        p.count = 0;  // nothing to show them in; never wait for them
        return;
    }
    const int64_t now = hostNs();
    size_t due = 0;
    int64_t dueAt = 0;
    for (size_t i = 0; i < p.count; ++i) {
        int64_t at = 0;
        presentTime(p.at(i).cycle, &at);
        // Handed over early by what a hand-over takes, so that the picture is there on time.
        if (at - p.handOverNs > now) break;
        due = i + 1;
        dueAt = at;
    }
    if (due == 0) {
        // The next picture is drawn ahead, so that its moment costs only the hand-over.
        const bool again = p.redraw && p.anyShown;
        if (!again && (p.count == 0 || p.drawnCycle == p.at(0).cycle)) return;
        p.work = again ? p.shown : p.at(0);
        p.drawnCycle = again ? UINT64_MAX : p.work.cycle;
        p.redraw = false;
        lock.unlock();
        draw(p.work.screen.data(), p.work.dac.data());
        if (again) showDrawn();
        lock.lock();
        return;
    }
    // Pictures whose moment passed while the window thread could not run are skipped to the
    // latest.
    for (; due > 1; --due) {
        p.pop();
        ++p.dropped;
    }
    const bool drawn = p.drawnCycle == p.at(0).cycle;
    p.work = p.at(0);
    p.pop();
    p.drawnCycle = UINT64_MAX;
    p.redraw = false;
    lock.unlock();
    if (!drawn) draw(p.work.screen.data(), p.work.dac.data());
    const int64_t plannedHandOverNs = dueAt - p.handOverNs;
    const int64_t handOverNs = hostNs();
    showDrawn();
    const int64_t shownNs = hostNs();
    lock.lock();
    if (drawn) p.handOverNs += (shownNs - handOverNs - p.handOverNs) / 8;
    if (!options_.timingLog.empty()) note('h', p.work.cycle, handOverNs - plannedHandOverNs);
    p.shown = p.work;
    p.anyShown = true;
    if (!options_.timingLog.empty()) {
        note('p', p.shown.cycle, shownNs - dueAt);
        if (presented_.size() < presented_.capacity()) presented_.push_back({p.shown.cycle, shownNs});
    }
}

void LiveHost::draw(const uint8_t* screenBytes, const uint8_t* dac) {
    const std::array<uint32_t, 256> argb = formats::dacToPixels(std::span<const uint8_t, 768>(dac, 768), 0xFF);
    if (sdl_->renderer) {
        for (size_t i = 0; i < sdl_->pixels.size(); ++i) sdl_->pixels[i] = argb[screenBytes[i]];
        SDL_UpdateTexture(sdl_->texture.get(), nullptr, sdl_->pixels.data(), 320 * sizeof(uint32_t));
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_->window.get());
    if (!surface || surface->format->BytesPerPixel != 4) return;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    sdl_->scaler.draw(static_cast<uint32_t*>(surface->pixels), static_cast<size_t>(surface->pitch), surface->w,
                      surface->h, options_.scaling, screenBytes, argb);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void LiveHost::showDrawn() {
    if (sdl_->renderer) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(sdl_->renderer.get(), &w, &h);
        // The graphics card scales by nearest neighbour; with sharp it keeps the 4:3 place.
        const PictureRect r = pictureRect(w, h, options_.scaling);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_SetRenderDrawColor(sdl_->renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(sdl_->renderer.get());
        SDL_RenderCopy(sdl_->renderer.get(), sdl_->texture.get(), nullptr, &dst);
        SDL_RenderPresent(sdl_->renderer.get());
    } else {
        SDL_UpdateWindowSurface(sdl_->window.get());
    }
}

void LiveHost::note(char kind, uint64_t cycle, int64_t lateNs) {
    auto& list = kind == 'i' ? interruptTimes_ : kind == 'h' ? handOverTimes_ : presentTimes_;
    if (list.size() == list.capacity()) return;  // never allocate at interrupt time
    list.push_back({kind, cycle, lateNs});
}

void LiveHost::writeTimingLog() {
    std::FILE* f = std::fopen(options_.timingLog.c_str(), "w");
    if (!f) return;
    for (const auto* list : {&interruptTimes_, &presentTimes_, &handOverTimes_})
        for (const Lateness& l : *list)
            std::fprintf(f, "%c\t%llu\t%lld\n", l.kind, static_cast<unsigned long long>(l.cycle),
                         static_cast<long long>(l.ns));
    // How far each picture was from its sound: the sound's moment from the device's phase
    // over the whole run, steadier than any one callback.
    if (playout_ && !callbacks_.empty()) {
        const uint32_t buffer = playout_->bufferFrames();
        for (const Presented& shown : presented_) {
            const auto sinceAnchor = static_cast<int64_t>(shown.cycle - anchorCycle_);
            const int64_t frame = anchorFrame_ + sinceAnchor * AudioRateHz / static_cast<int64_t>(TimerHz);
            if (frame < soundStartFrame_) continue;  // shown before the music started
            const auto after = std::upper_bound(callbacks_.begin(), callbacks_.end(), frame,
                                                [](int64_t fr, const CallbackNote& n) {
                                                    return fr < static_cast<int64_t>(n.firstFrame);
                                                });
            if (after == callbacks_.begin()) continue;
            const size_t index = static_cast<size_t>(after - callbacks_.begin()) - 1;
            const CallbackNote& n = callbacks_[index];
            if (frame >= static_cast<int64_t>(n.firstFrame + n.taken)) continue;  // never played
            const int64_t leave = leaveTimeAround(callbacks_, index, AudioRateHz, frame, buffer);
            std::fprintf(f, "o\t%llu\t%lld\n", static_cast<unsigned long long>(shown.cycle),
                         static_cast<long long>(shown.hostNs - leave));
        }
    }
    std::fprintf(f, "u\t%u\t%llu\n", underruns_.load(), static_cast<unsigned long long>(silentFrames_.load()));
    std::fprintf(f, "l\t%lld\t%llu\n", static_cast<long long>(leadTargetFrames_.load()),
                 static_cast<unsigned long long>(queue_.lost()));
    std::fprintf(f, "d\t%llu\t0\n", static_cast<unsigned long long>(pictures_->dropped));
    std::fclose(f);
}

bool LiveHost::audioOpen(std::string* error) {
    try {
        sdl_->audio = std::make_unique<Sdl::Subsystem>(SDL_INIT_AUDIO);
    } catch (const HostError& e) {
        if (error) *error = e.what();
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(AudioRateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = AudioDeviceFrames;
    want.callback = [](void* host, Uint8* stream, int bytes) {
        static_cast<LiveHost*>(host)->fillAudioDevice(reinterpret_cast<int16_t*>(stream),
                                                      static_cast<size_t>(bytes) / 4);
    };
    want.userdata = this;
    // The device's own buffer size is what it is; SDL converts anything else.
    sdl_->audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (sdl_->audioDevice == 0) {
        if (error) *error = SDL_GetError();
        sdl_->audio.reset();
        return false;
    }
    playout_ = std::make_unique<PlayoutClock>(AudioRateHz, have.samples ? have.samples : AudioDeviceFrames);
    audioEnding_.store(false);
    audioDeviceId_.store(sdl_->audioDevice);
    SDL_PauseAudioDevice(sdl_->audioDevice, 0);
    return true;
}

// The device's thread: takes what the queue has; before the music starts and after it
// ends the device plays silence, and only a gap in between counts as an underrun.
void LiveHost::fillAudioDevice(int16_t* out, size_t frames) {
    thread_local bool asked = false;  // SDL's own thread, which only SDL's nice level had
    if (!asked) {
        asked = true;
        askRealTime(SoundThreadPriority, SDL_THREAD_PRIORITY_TIME_CRITICAL);
    }
    const int64_t now = hostNs();
    if (playoutRestart_.exchange(false)) playout_->callback(now, 0, true);
    const uint64_t first = queue_.consumed();
    const size_t missing = queue_.pull(out, frames);
    if (missing && streaming_.load(std::memory_order_acquire) && !audioEnding_.load(std::memory_order_acquire)) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        silentFrames_.fetch_add(missing, std::memory_order_relaxed);
    }
    playout_->callback(now, first, missing > 0);
    if (callbacks_.size() < callbacks_.capacity())
        callbacks_.push_back({now, first, static_cast<uint32_t>(frames - missing), static_cast<uint32_t>(missing)});
}

int64_t LiveHost::leadFrames() const {
    const int64_t leadNs = std::min(LeadMostNs, LeadBaseNs + wakeLateNs_ * 3 / 2);
    return leadNs * AudioRateHz / NsPerSecond + (playout_ ? playout_->bufferFrames() : AudioDeviceFrames);
}

// Runs in the sound card's update, on the interrupt thread.
void LiveHost::audioWrite(const int16_t* frames, size_t frameCount) {
    // Before the clock runs (a show started at a later scene) the sound is not heard.
    if (!sdl_->audioDevice || !clockRunning_) return;
    const bool first = !streaming_.load(std::memory_order_relaxed);
    // A show started at a later scene is heard from that scene's first refresh.
    const size_t heard = gate_.heardFrames(nowCycles(), frameCount);
    frames += 2 * (frameCount - heard);
    frameCount = heard;
    if (first) {
        queue_.pushSilence(static_cast<size_t>(leadFrames()));
        soundStartFrame_ = static_cast<int64_t>(queue_.written());
    }
    queue_.push(frames, frameCount);
    {
        // The frames written so far are the sound up to the cycle this update runs at.
        std::lock_guard lock(anchorMutex_);
        anchorCycle_ = nowCycles();
        anchorFrame_ = static_cast<int64_t>(queue_.written());
    }
    if (first) {
        streaming_.store(true, std::memory_order_release);
        return;
    }
    keepLead();
}

// The machine's clock follows the device's: a queue above its lead slows the machine a
// little, one below it speeds it up; one near empty catches up at once, and one far too
// full (a device that stopped taking sound for a while) holds the machine until it is
// back, so that the queue never overflows.
void LiveHost::keepLead() {
    const uint32_t underruns = underruns_.load(std::memory_order_relaxed);
    if (underruns != underrunsSeen_) {
        underrunsSeen_ = underruns;
        wakeLateNs_ += 20'000'000;  // this machine is later than the lead allowed for
    }
    const int64_t target = leadFrames();
    leadTargetFrames_.store(target, std::memory_order_relaxed);
    const auto level = static_cast<int64_t>(queue_.queued());
    const int64_t errorNs = framesToNs(level - target);
    int64_t step = std::clamp(errorNs / 64, -ClockStepMostNs, ClockStepMostNs);
    if (level < target / 2)
        step = std::max(errorNs / 4, -CatchUpMostNs);
    else if (level > 2 * target)
        step = std::min(errorNs / 4, DeviceWaitMostNs);  // the device stalled: the machine waits too
    epochNs_.fetch_add(step, std::memory_order_relaxed);
}

void LiveHost::audioClose() {
    if (!sdl_->audioDevice) return;
    // At the show's end the sound already made plays out; a user who asked to stop does not
    // wait for it.
    const bool stopAsked = stopRequested_.load() || (stopSignal_ && *stopSignal_);
    audioEnding_.store(true, std::memory_order_release);  // no more sound comes: a short buffer is the end
    if (streaming_.load() && !stopAsked) {
        const auto giveUp = Clock::now() + std::chrono::milliseconds(LeadMostNs / 1'000'000 + 200);
        while (queue_.queued() > 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    audioDeviceId_.store(0);
    SDL_CloseAudioDevice(sdl_->audioDevice);
    sdl_->audioDevice = 0;
    sdl_->audio.reset();
}

}  // namespace machine
