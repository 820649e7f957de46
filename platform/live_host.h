// The live host: an SDL window and audio device, the machine's clock on the steady clock,
// and timer interrupts on a thread of their own at the cycle times the program set.
//
// One clock, as an emulator keeps it: the machine's cycle count runs from the main line's
// first wait, mapped onto the host's steady clock. The main line's time is the cycle it
// has waited for (its computation takes no machine time, as on the capture host), and an
// interrupt handler runs at the cycle its interrupt fell due, however late its thread
// woke, so the sound it makes is the capture host's sound, sample for sample. Sound is
// queued ahead of the device by a lead that follows how late this machine wakes threads;
// the machine's clock is slaved to the device's, so the queue neither runs dry nor grows.
// Each picture is shown when the sound of its scan-out leaves the device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_queue.h"
#include "platform/host.h"
#include "platform/start_gate.h"
#include "platform/window_scaler.h"

namespace machine {

struct LiveOptions {
    bool fullscreen = false;
    int scale = 2;  // window of 320*scale x 240*scale, 640 x 480 by default
    Scaling scaling = Scaling::Sharp;
    std::string screenshotDir = ".";  // where F12 saves the picture on screen
    // The scene (its routine) whose first refresh the live show starts at; until then the
    // machine runs in virtual time, silent and unseen. nullptr: from the start.
    const char* fromScene = nullptr;
    // Where to write, at the end, how late each timer interrupt and each presented refresh
    // came against its ideal time, how far each picture was from its sound, and the audio
    // device's underruns (for the benchmarks); empty: not recorded.
    std::string timingLog = {};
};

class LiveHost : public Host {
public:
    explicit LiveHost(LiveOptions options, const std::atomic<bool>* stopSignal);
    ~LiveHost() override;

    uint64_t now() override { return lineTime_; }
    uint64_t displayNow() override { return lineTime_; }
    void idle() override;
    void cli() override;
    void sti() override;
    void timerReprogrammed() override { timerCv_.notify_one(); }
    void videoModeSet(uint8_t mode) override;
    bool audioOpen(std::string* error) override;
    void audioWrite(const int16_t* frames, size_t frameCount) override;
    void audioClose() override;
    void scene(const char* routine) override { scene_ = routine; }

    // Runs the show: the main line on a thread of its own, the window on the calling thread
    // (the one that made the host), interrupts on a third. The host must be attached first.
    int run(const std::function<int()>& show);

    // The audio device's thread hands its buffer here.
    void fillAudioDevice(int16_t* out, size_t frames);

private:
    struct Sdl;
    struct Pictures;
    using Clock = std::chrono::steady_clock;

    int64_t hostNs() const;                 // the steady clock, in ns
    uint64_t realNow() const;               // the machine's cycle by the steady clock
    Clock::time_point timeOf(uint64_t cycle) const;
    void startClock();
    void start();
    void stopInterrupts();
    void interruptLoop();
    void uiLoop();
    void pumpEvents();
    void requestStop();
    void togglePause();
    void saveScreenshot();
    void idleInVirtualTime();
    void applyWindow(bool wanted);
    int64_t leadFrames() const;             // interrupt thread
    void keepLead();

    // Pictures: taken at scan-out, shown when their sound leaves the device.
    void takePicture(uint64_t scanOut);
    bool presentTime(uint64_t cycle, int64_t* hostNs) const;
    void presentDuePictures(std::unique_lock<std::mutex>& lock);
    int64_t nextPresentNs() const;          // INT64_MAX when nothing waits
    void draw(const uint8_t* screen, const uint8_t* dac);
    void showDrawn();

    LiveOptions options_;
    const std::atomic<bool>* stopSignal_;
    std::unique_ptr<Sdl> sdl_;
    std::unique_ptr<Pictures> pictures_;

    // The machine's clock: the host time of cycle 0, moved a little at a time to keep the
    // sound queue at its lead (written by the interrupt thread once the sound runs).
    std::atomic<int64_t> epochNs_{0};
    bool clockRunning_ = false;  // under cpu_
    bool paused_ = false;        // under cpu_
    int64_t pausedAtNs_ = 0;     // under cpu_
    std::atomic<bool> pausedForWindow_{false};
    // Opened by the main line before the clock runs; its sound half is the interrupt thread's.
    StartGate gate_;
    const char* scene_ = "";  // main line

    // The CPU: the interrupt thread holds it while a handler runs, the main line while it
    // has interrupts disabled.
    std::mutex cpu_;
    std::condition_variable timerCv_;  // the interrupt thread waits for its deadline here
    std::condition_variable mainCv_;   // the main line waits for an event here
    uint64_t interruptGeneration_ = 0; // under cpu_: system ticks delivered
    uint64_t lastTickCycle_ = 0;       // under cpu_: the cycle of the last one
    bool quit_ = false;                // under cpu_
    int cliDepth_ = 0;                 // main line only
    std::thread interruptThread_;

    // Sound (see audio_queue.h). The stream starts with the lead's silence at the first
    // write; anchorCycle_/anchorFrame_ tie a machine cycle to a position in it.
    AudioQueue queue_;
    std::unique_ptr<PlayoutClock> playout_;  // made before the device runs
    std::atomic<bool> streaming_{false};
    mutable std::mutex anchorMutex_;
    uint64_t anchorCycle_ = 0;   // under anchorMutex_
    int64_t anchorFrame_ = 0;    // under anchorMutex_
    int64_t soundStartFrame_ = 0;  // where the lead's silence ends; set before streaming_
    int64_t wakeLateNs_ = 0;     // interrupt thread: recent worst wake-up lateness
    uint32_t underrunsSeen_ = 0; // interrupt thread
    std::atomic<bool> audioEnding_{false};
    std::atomic<bool> playoutRestart_{false};
    std::atomic<uint32_t> audioDeviceId_{0};
    std::atomic<uint32_t> underruns_{0};
    std::atomic<uint64_t> silentFrames_{0};
    std::atomic<int64_t> leadTargetFrames_{0};

    struct Lateness {
        char kind;       // 'i' timer interrupt, 'h' refresh handed to the display, 'p' shown
        uint64_t cycle;  // its ideal time
        int64_t ns;      // how much later it happened
    };
    struct Presented {
        uint64_t cycle;
        int64_t hostNs;  // when it reached the window
    };
    void note(char kind, uint64_t cycle, int64_t lateNs);
    void writeTimingLog();
    std::vector<Lateness> interruptTimes_, presentTimes_, handOverTimes_;  // capacity fixed at start
    std::vector<Presented> presented_;
    std::vector<CallbackNote> callbacks_;  // audio thread

    uint64_t lineTime_ = 0;  // the cycle the main line has reached, moved by idle
    bool stopThrown_ = false;  // main line only
    std::atomic<bool> stopRequested_{false};  // by the window: closed, Esc

    // Between the main line and the window thread; pictures_ is under it too.
    std::mutex uiMutex_;
    std::condition_variable uiCv_;
    uint64_t windowRequest_ = 0, windowAnswered_ = 0;
    bool windowWanted_ = false;
    bool machineDone_ = false;
};

}  // namespace machine
