// The live host: an SDL window and audio device, the emulated refresh on the steady clock,
// and timer interrupts on a thread of their own at the cycle times the program set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace machine {

struct LiveOptions {
    bool fullscreen = false;
    int scale = 2;  // window of 320*scale x 240*scale, 640 x 480 by default
    // Where to write, at the end, how late each timer interrupt and each presented refresh
    // came against its ideal time (for the benchmarks); empty: not recorded.
    std::string timingLog = {};
};

class LiveHost : public Host {
public:
    explicit LiveHost(LiveOptions options, const volatile std::sig_atomic_t* stopSignal);
    ~LiveHost() override;

    uint64_t now() override;
    uint64_t displayNow() override { return lineTime_; }
    void idle() override;
    void cli() override;
    void sti() override;
    void timerReprogrammed() override { timerCv_.notify_one(); }
    void videoModeSet(uint8_t mode) override;
    bool audioOpen(std::string* error) override;
    void audioWrite(const int16_t* frames, size_t frameCount) override;
    void audioClose() override;

    // Starts the interrupt thread; the host must be attached first.
    void start();
    // Stops and joins the interrupt thread (also done by the destructor).
    void stopInterrupts();

private:
    struct Sdl;
    using Clock = std::chrono::steady_clock;

    uint64_t realNow() const;
    Clock::time_point timeOf(uint64_t cycle) const;
    void interruptLoop();
    void pumpEvents();
    void present(uint64_t scanOut);

    LiveOptions options_;
    const volatile std::sig_atomic_t* stopSignal_;
    Clock::time_point start_;
    std::unique_ptr<Sdl> sdl_;

    // The CPU: the interrupt thread holds it while a handler runs, the main line while it
    // has interrupts disabled.
    std::mutex cpu_;
    std::condition_variable timerCv_;  // the interrupt thread waits for its deadline here
    std::condition_variable mainCv_;   // the main line waits for an event here
    uint64_t interruptGeneration_ = 0; // under cpu_
    bool quit_ = false;                // under cpu_
    int cliDepth_ = 0;                 // main line only
    std::thread interruptThread_;

    struct Lateness {
        char kind;       // 'i' timer interrupt, 'p' presented refresh
        uint64_t cycle;  // its ideal time
        int64_t ns;      // how much later it happened
    };
    void note(char kind, uint64_t cycle);
    void writeTimingLog();
    std::vector<Lateness> interruptTimes_, presentTimes_;  // capacity fixed at start

    uint64_t lineTime_ = 0;  // the cycle the main line has reached, moved by idle
    uint64_t eventsPumpedFrame_ = UINT64_MAX;
    bool stopRequested_ = false;
    bool stopThrown_ = false;
};

}  // namespace machine
