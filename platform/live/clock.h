// The machine's clock on the host's steady clock, and the thread its timer interrupts run on.
//
// One clock, as an emulator keeps it: the machine's cycle count runs from the main line's
// first wait, mapped onto the steady clock by the host time of cycle 0 (the epoch). The main
// line's time is the cycle it has waited for (its computation takes no machine time, as on
// the capture host), and an interrupt handler runs at the cycle its interrupt fell due,
// however late its thread woke. The epoch is moved a little at a time by whoever keeps the
// machine in step with the sound, and by a pause's length.
//
// The CPU is one lock: the interrupt thread holds it while a handler runs, the main line
// while it has interrupts disabled, so a handler never runs beside a cli section and, once
// timerDisable returns, no routine of that slot is running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace machine {

class TimingLog;

class LiveClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit LiveClock(TimingLog& log) : log_(log) {}
    ~LiveClock() { stopInterrupts(); }
    LiveClock(const LiveClock&) = delete;
    LiveClock& operator=(const LiveClock&) = delete;

    void startInterrupts();
    void stopInterrupts();  // once it returns, no handler runs again

    // Main line: the machine's time starts at its cycle `lineTime`, now.
    void start(uint64_t lineTime);
    bool running() const { return running_; }  // main line, or with the CPU held
    uint64_t realNow() const;                   // the machine's cycle by the steady clock
    int64_t hostNsOf(uint64_t cycle) const;     // when the cycle is (rounded up)
    // Moves the machine's time against the host's: later (positive) slows the machine.
    void slew(int64_t ns) { epochNs_.fetch_add(ns, std::memory_order_relaxed); }
    // Interrupt thread: how late this machine has lately woken it, the worst fading over
    // a few seconds.
    int64_t wakeLateNs() const { return wakeLateNs_; }
    void addWakeLateNs(int64_t ns) { wakeLateNs_ += ns; }

    // The machine holds: no interrupt runs and the main line waits until it goes on, at
    // the cycle where it stopped. Returns whether it is paused now.
    bool togglePause();
    bool paused() const { return pausedSeen_.load(std::memory_order_relaxed); }

    void cli();
    void sti();
    std::mutex& cpu() { return cpu_; }
    void timerReprogrammed() { timerCv_.notify_one(); }

    // Main line: waits until the cycle `target`, a system tick, or a stop; a pause holds it
    // until the machine goes on or a stop. Returns the cycle of a system tick delivered
    // meanwhile.
    std::optional<uint64_t> waitFor(uint64_t target, const std::atomic<bool>& stop);
    void wakeMainLine();  // a stop was asked for

private:
    void interruptLoop();

    TimingLog& log_;
    std::atomic<int64_t> epochNs_{0};
    bool running_ = false;        // under cpu_
    bool paused_ = false;         // under cpu_
    int64_t pausedAtNs_ = 0;      // under cpu_
    std::atomic<bool> pausedSeen_{false};
    int64_t wakeLateNs_ = 0;      // interrupt thread

    std::mutex cpu_;
    std::condition_variable timerCv_;  // the interrupt thread waits for its deadline here
    std::condition_variable mainCv_;   // the main line waits for an event here
    uint64_t interruptGeneration_ = 0; // under cpu_: system ticks delivered
    uint64_t lastTickCycle_ = 0;       // under cpu_: the cycle of the last one
    bool quit_ = false;                // under cpu_
    int cliDepth_ = 0;                 // main line only
    std::thread interruptThread_;
};

}  // namespace machine
