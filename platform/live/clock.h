// The machine's clock on the host's steady clock, and who runs its timer interrupts.
//
// One clock, as an emulator keeps it: the machine's cycle count runs from the main line's
// first wait, mapped onto the steady clock by the host time of cycle 0 (the epoch). The main
// line's time is the cycle it has waited for (its computation takes no machine time, as on
// the capture host). The epoch is moved a little at a time by whoever keeps the machine in
// step with the sound, and by a pause's length.
//
// The main line runs the timer's interrupts itself, at its waits, in cycle order, as the
// capture host does: it runs a little ahead of the steady clock and sleeps only once it is
// far enough ahead, so that one wake-up serves a few refreshes. The sound it makes is queued
// well ahead of the device, so running ahead costs nothing that is heard or seen. While the
// main line computes for longer than the sound can wait (a scene building its tables), a
// watchdog thread runs the interrupts that fell due; it sleeps on a timer that the main line
// moves on without waking it, so that it wakes only when it is needed.
//
// The CPU is one lock: whoever runs a handler holds it, and the main line holds it while it
// has interrupts disabled, so a handler never runs beside a cli section and, once
// timerDisable returns, no routine of that slot is running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace live {

class TimingLog;

class LiveClock {
public:
    // The main line runs at most this far ahead of the steady clock, and once there sleeps
    // until it is only ResumeAheadNs ahead: about five refreshes a wake-up.
    static constexpr int64_t RunAheadNs = 80'000'000;
    static constexpr int64_t ResumeAheadNs = 10'000'000;
    // An interrupt this late finds the main line busy: the watchdog runs it. The sound's
    // lead leaves it room (see LiveSound).
    static constexpr int64_t WatchdogGraceNs = 30'000'000;

    explicit LiveClock(TimingLog& log);
    ~LiveClock();
    LiveClock(const LiveClock&) = delete;
    LiveClock& operator=(const LiveClock&) = delete;

    void startInterrupts();
    void stopInterrupts();  // once it returns, the watchdog runs no handler again

    // Main line: the machine's time starts at its cycle `lineTime`, now.
    void start(uint64_t lineTime);
    bool running() const { return running_; }  // main line, or with the CPU held
    uint64_t realNow() const;                   // the machine's cycle by the steady clock
    int64_t hostNsOf(uint64_t cycle) const;     // when the cycle is (rounded up)
    // Moves the machine's time against the host's: later (positive) slows the machine.
    void slew(int64_t ns) { epochNs_.fetch_add(ns, std::memory_order_relaxed); }
    // With the CPU held: how late this machine has lately woken the threads that run the
    // interrupts, the worst fading over a few seconds.
    int64_t wakeLateNs() const { return wakeLateNs_; }
    void addWakeLateNs(int64_t ns) { wakeLateNs_ += ns; }

    // The machine holds: no interrupt runs and the main line waits until it goes on, at
    // the cycle where it stopped. Returns whether it is paused now.
    bool togglePause();
    bool paused() const { return pausedSeen_.load(std::memory_order_relaxed); }

    void cli();
    void sti();
    std::mutex& cpu() { return cpu_; }
    void timerReprogrammed();  // with the CPU held

    // Main line, at a wait: the machine runs from `from` to the cycle `target`, the timer's
    // interrupts due by then run here, in order, at their own cycles. A system tick among
    // them ends the wait at its cycle, as its interrupt wakes a program that waits for it;
    // a stop ends it where it is, and a pause holds it. Returns the cycle reached.
    uint64_t runTo(uint64_t from, uint64_t target, const std::atomic<bool>& stop);
    void wakeMainLine();  // a stop was asked for

private:
    // With the CPU held: runs the interrupt due now; returns whether the system tick came.
    bool deliver(int64_t nowNs);
    void noteWake(int64_t lateNs);
    void armWatchdog(int64_t atNs);
    void armWatchdogForDeadline();  // with the CPU held
    void watchdogLoop();

    TimingLog& log_;
    std::atomic<int64_t> epochNs_{0};
    bool running_ = false;        // under cpu_
    bool paused_ = false;         // under cpu_
    int64_t pausedAtNs_ = 0;      // under cpu_
    std::atomic<bool> pausedSeen_{false};
    int64_t wakeLateNs_ = 0;      // under cpu_

    std::mutex cpu_;
    std::condition_variable mainCv_;  // the main line sleeps here when it is far enough ahead
    bool quit_ = false;               // under cpu_
    int cliDepth_ = 0;                // main line only
    int watchdogTimer_ = -1;          // a timerfd on the steady clock
    std::thread watchdog_;
};

}  // namespace live
