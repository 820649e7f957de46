// The machine's clock on the steady clock, and who runs its timer interrupts.
#include "platform/live/clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/cycle_time.h"
#include "platform/core/host.h"
#include "platform/live/timing.h"
#include "platform/live/steady_clock.h"
#include "platform/live/threads.h"

namespace live {

using machine::cyclesToNs;
using machine::deliverTimerInterrupt;
using machine::Devices;
using machine::devices;
using machine::HostError;
using machine::NsPerSecond;
using machine::nsToCycles;
using machine::onInterruptThread;
using machine::setInterruptThread;
namespace {

std::chrono::steady_clock::time_point timePoint(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

LiveClock::LiveClock(TimingLog& log) : log_(log) {
    // The steady clock is CLOCK_MONOTONIC, so the timer's moments are the clock's own.
    watchdogTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (watchdogTimer_ < 0) throw HostError(std::string("cannot make a timer: ") + std::strerror(errno));
}

LiveClock::~LiveClock() {
    stopInterrupts();
    ::close(watchdogTimer_);
}

uint64_t LiveClock::realNow() const { return nsToCycles(steadyNs() - epochNs_.load(std::memory_order_relaxed)); }

int64_t LiveClock::hostNsOf(uint64_t cycle) const {
    return epochNs_.load(std::memory_order_relaxed) + cyclesToNs(cycle);
}

void LiveClock::startInterrupts() { watchdog_ = std::thread([this] { watchdogLoop(); }); }

void LiveClock::stopInterrupts() {
    {
        std::lock_guard lock(cpu_);
        quit_ = true;
    }
    armWatchdog(1);  // long past: the watchdog wakes at once, and sees the quit
    if (watchdog_.joinable()) watchdog_.join();
}

// 0 disarms it.
void LiveClock::armWatchdog(int64_t atNs) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(atNs / NsPerSecond);
    when.it_value.tv_nsec = static_cast<long>(atNs % NsPerSecond);
    timerfd_settime(watchdogTimer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void LiveClock::armWatchdogForDeadline() {
    const Devices& d = devices();
    armWatchdog(running_ && !paused_ && d.pitArmed ? hostNsOf(d.pitDeadline) + WatchdogGraceNs : 0);
}

void LiveClock::start(uint64_t lineTime) {
    // The machine's time starts with the main line's first wait: everything before it took
    // no machine time, as on the capture host, so start-up's own pace changes nothing.
    std::lock_guard lock(cpu_);
    epochNs_.store(steadyNs() - cyclesToNs(lineTime), std::memory_order_relaxed);
    running_ = true;
    armWatchdogForDeadline();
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
        armWatchdogForDeadline();
    }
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

void LiveClock::timerReprogrammed() { armWatchdogForDeadline(); }

void LiveClock::noteWake(int64_t lateNs) { wakeLateNs_ = std::max(lateNs, wakeLateNs_ - wakeLateNs_ / 256); }

bool LiveClock::deliver(int64_t nowNs) {
    Devices& d = devices();
    const uint64_t due = d.pitDeadline;
    // Negative: the main line ran it ahead of the steady clock.
    if (log_.on()) log_.interrupt(due, nowNs - hostNsOf(due));
    const uint32_t clockBefore = d.dosClock.load(std::memory_order_relaxed);
    // The handler's cli and sti: the CPU is held already.
    setInterruptThread(true);
    deliverTimerInterrupt();
    setInterruptThread(false);
    // What the main line polls changes only with the system tick (tickCount, through 1Ch);
    // the music's own interrupts need not end its wait.
    return d.dosClock.load(std::memory_order_relaxed) != clockBefore;
}

uint64_t LiveClock::runTo(uint64_t from, uint64_t target, const std::atomic<bool>& stop) {
    std::unique_lock lock(cpu_);
    Devices& d = devices();
    const auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    uint64_t reached = from;
    // The watchdog's timer is moved on only once the deadline has: a wait in which no
    // interrupt fell due leaves it where it is.
    bool delivered = false;
    for (;;) {
        if (stopped()) break;
        if (paused_) {
            mainCv_.wait(lock, [&] { return !paused_ || stopped(); });
            continue;
        }
        const bool interrupt = d.pitArmed && d.pitDeadline <= target;
        const uint64_t next = interrupt ? d.pitDeadline : target;
        const int64_t nowNs = steadyNs();
        const int64_t nextNs = hostNsOf(next);
        if (nextNs - nowNs > RunAheadNs) {
            if (delivered) armWatchdogForDeadline();
            delivered = false;
            const int64_t wakeNs = nextNs - ResumeAheadNs;
            const bool woken = mainCv_.wait_until(lock, timePoint(wakeNs), [&] { return stopped() || paused_; });
            if (!woken) noteWake(steadyNs() - wakeNs);
            continue;  // the clock may have moved meanwhile
        }
        if (!interrupt) {
            reached = target;
            break;
        }
        reached = next;
        delivered = true;
        if (deliver(nowNs)) break;
    }
    if (delivered) armWatchdogForDeadline();
    return reached;
}

void LiveClock::wakeMainLine() {
    std::lock_guard lock(cpu_);  // so that a main line about to wait sees the stop
    mainCv_.notify_all();
}

// Runs what fell due while the main line could not: it computes, or the machine kept it
// off the processor. The timer fires only when an interrupt is late by the grace.
void LiveClock::watchdogLoop() {
    nameThread("interrupts");
    askRealTime(TimeKeeper::Sound);
    for (;;) {
        uint64_t expirations = 0;
        if (::read(watchdogTimer_, &expirations, sizeof expirations) < 0 && errno != EINTR) break;
        std::lock_guard lock(cpu_);
        if (quit_) break;
        Devices& d = devices();
        if (!running_ || paused_) continue;
        const int64_t nowNs = steadyNs();
        if (d.pitArmed) noteWake(nowNs - (hostNsOf(d.pitDeadline) + WatchdogGraceNs));
        // Each at its own cycle, however late: the next deadline counts from there, and the
        // sound card mixes up to there.
        while (d.pitArmed && hostNsOf(d.pitDeadline) <= nowNs) deliver(nowNs);
        armWatchdogForDeadline();
    }
}

}  // namespace live
