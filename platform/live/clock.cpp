// The machine's clock on the steady clock, and the thread its timer interrupts run on.
#include "platform/live/clock.h"

#include <algorithm>

#include "platform/core/cycle_time.h"
#include "platform/core/host.h"
#include "platform/live/timing.h"
#include "platform/live/steady_clock.h"
#include "platform/live/threads.h"

namespace machine {
namespace {

LiveClock::Clock::time_point timePoint(int64_t ns) { return LiveClock::Clock::time_point(std::chrono::nanoseconds(ns)); }

}  // namespace

uint64_t LiveClock::realNow() const { return nsToCycles(steadyNs() - epochNs_.load(std::memory_order_relaxed)); }

int64_t LiveClock::hostNsOf(uint64_t cycle) const {
    return epochNs_.load(std::memory_order_relaxed) + cyclesToNs(cycle);
}

void LiveClock::startInterrupts() { interruptThread_ = std::thread([this] { interruptLoop(); }); }

void LiveClock::stopInterrupts() {
    {
        std::lock_guard lock(cpu_);
        quit_ = true;
    }
    timerCv_.notify_all();
    if (interruptThread_.joinable()) interruptThread_.join();
}

void LiveClock::start(uint64_t lineTime) {
    // The machine's time starts with the main line's first wait: everything before it took
    // no machine time, as on the capture host, so start-up's own pace changes nothing.
    {
        std::lock_guard lock(cpu_);
        epochNs_.store(steadyNs() - cyclesToNs(lineTime), std::memory_order_relaxed);
        running_ = true;
    }
    timerCv_.notify_all();
}

bool LiveClock::togglePause() {
    bool paused = false;
    {
        std::lock_guard lock(cpu_);
        if (!paused_) {
            pausedAtNs_ = steadyNs();
        } else {
            // The machine takes up again where it stopped: its clock skips the pause.
            slew(steadyNs() - pausedAtNs_);
        }
        paused = paused_ = !paused_;
        pausedSeen_.store(paused, std::memory_order_relaxed);
    }
    timerCv_.notify_all();
    mainCv_.notify_all();
    return paused;
}

void LiveClock::cli() {
    if (onInterruptThread()) return;  // a handler already holds the CPU
    if (cliDepth_++ == 0) cpu_.lock();
}

void LiveClock::sti() {
    if (onInterruptThread()) return;
    if (cliDepth_ > 0 && --cliDepth_ == 0) cpu_.unlock();
}

void LiveClock::interruptLoop() {
    setInterruptThread(true);
    nameThread("interrupts");
    askRealTime(TimeKeeper::Sound);
    std::unique_lock lock(cpu_);
    while (!quit_) {
        Devices& d = devices();
        if (!running_ || paused_ || !d.pitArmed) {
            timerCv_.wait(lock);
            continue;
        }
        const uint64_t due = d.pitDeadline;
        const int64_t atNs = hostNsOf(due);
        int64_t lateNs = 0;
        if (steadyNs() < atNs) {
            timerCv_.wait_until(lock, timePoint(atNs));
            const int64_t wokeNs = steadyNs();
            // The deadline may have moved meanwhile, or the clock been slowed.
            if (quit_ || !d.pitArmed || d.pitDeadline != due || wokeNs < hostNsOf(due)) continue;
            lateNs = wokeNs - atNs;
        }
        // How late this machine wakes a thread that sleeps until a set time decides how
        // much sound must wait in the queue.
        wakeLateNs_ = std::max(lateNs, wakeLateNs_ - wakeLateNs_ / 256);
        if (log_.on()) log_.interrupt(due, lateNs);
        // The handler runs at the cycle the timer ran out, however late the thread woke:
        // the next deadline counts from there, and the sound card mixes up to there.
        const uint32_t clockBefore = d.dosClock.load(std::memory_order_relaxed);
        deliverTimerInterrupt();
        // What the main line polls changes only with the system tick (tickCount, through 1Ch);
        // the music's own interrupts need not wake it.
        if (d.dosClock.load(std::memory_order_relaxed) != clockBefore) {
            ++interruptGeneration_;
            lastTickCycle_ = due;
            mainCv_.notify_all();
        }
    }
}

std::optional<uint64_t> LiveClock::waitFor(uint64_t target, const std::atomic<bool>& stop) {
    std::unique_lock lock(cpu_);
    const uint64_t seen = interruptGeneration_;
    const auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    for (;;) {
        mainCv_.wait_until(lock, timePoint(hostNsOf(target)),
                           [&] { return interruptGeneration_ != seen || stopped() || paused_; });
        if (!paused_ || stopped()) break;
        mainCv_.wait(lock, [&] { return !paused_ || stopped(); });
    }
    if (interruptGeneration_ == seen) return std::nullopt;
    return lastTickCycle_;
}

void LiveClock::wakeMainLine() {
    std::lock_guard lock(cpu_);  // so that a main line about to wait sees the stop
    mainCv_.notify_all();
}

}  // namespace machine
