// The live host: its parts composed, the main line's waits, the run-up to --from's scene.
#include "platform/live/host.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "platform/core/cycle_time.h"
#include "platform/core/display_timing.h"
#include "platform/core/virtual_time.h"
#include "platform/live/threads.h"

namespace live {

using machine::CyclesPerRefresh;
using machine::cyclesToNs;
using machine::devices;
using machine::frameAt;
using machine::Host;
using machine::lastDisplayEvent;
using machine::ModeGraphics;
using machine::nextRetraceEdge;
using machine::nextScanOut;
using machine::retraceStartCycle;
using machine::setInterruptThread;
using machine::StopSignal;
using machine::videoMemory;

LiveHost::LiveHost(LiveOptions options, const StopSignal* stopSignal, std::string tail)
    : Host(std::move(tail), stopSignal),
      options_(std::move(options)),
      log_(options_.timingLog, options_.showRefreshes),
      video_(options_.window, log_),
      // The device's callbacks, 1,024 frames each, come every 1.6 refreshes.
      sound_(log_.on(), roomForRefreshes(options_.showRefreshes)),
      clock_(log_),
      gate_(options_.fromScene) {}

LiveHost::~LiveHost() {
    clock_.stopInterrupts();
    sound_.close(false);  // the device's thread ends before the log reads its callbacks
    log_.write([this](uint64_t cycle, int64_t* hostNs) { return sound_.leftDevice(cycle, hostNs); },
               {sound_.underruns(), sound_.silentFrames(), sound_.leadFrames(), sound_.lostFrames(), video_.dropped()});
}

int LiveHost::run(const std::function<int()>& show) {
    clock_.startInterrupts();
    int status = 0;
    std::exception_ptr failure;
    std::thread mainLine([&] {
        nameThread("show");
        try {
            status = show();
        } catch (...) {
            failure = std::current_exception();
        }
        video_.finish();
    });
    video_.run(*this);
    mainLine.join();
    clock_.stopInterrupts();
    if (failure) std::rethrow_exception(failure);
    return status;
}

void LiveHost::idle() {
    stopOnceAsked(stopAsked());
    if (!clock_.running()) {
        if (!gate_.open()) {
            idleInVirtualTime();
            return;
        }
        clock_.start(lineTime_);
    }
    const uint64_t before = lineTime_;
    uint64_t target = nextEventSeen();
    retraceRead_ = false;
    // A main line a whole refresh behind the clock catches up, as a slow PC drops a frame.
    const uint64_t real = clock_.realNow();
    if (real >= target && real - target >= CyclesPerRefresh) target = std::max(target, lastDisplayEvent(real));
    // A stop asked for by the window or a signal also ends the wait; a pause holds the main
    // line where it is (the clock moves on when it ends, by the pause's length).
    lineTime_ = clock_.runTo(lineTime_, target, stopRequested_);
    // Every scan-out since showed what the main line left: the picture appeared at the first.
    const uint64_t scanOut = nextScanOut(before);
    if (devices().mode == ModeGraphics && scanOut <= lineTime_) takePicture(scanOut);
}

// The main line sleeps until the next event it could see or that matters to the pictures.
// The capture host steps through every refresh; a main line that saw none of them would
// find the same.
uint64_t LiveHost::nextEventSeen() const {
    // A main line that polls the retrace status wakes at each of its edges, and a new picture
    // is taken at the first of them after its scan-out, long before its sound leaves the
    // device. With no sound to wait for, a new picture is taken at its scan-out, as is one
    // of a main line that waits only for the system tick (whose interrupt wakes it); one
    // that has drawn nothing new sleeps through the refreshes in between.
    if (retraceRead_ && sound_.isOpen()) return nextRetraceEdge(lineTime_);
    uint64_t target = retraceRead_ ? nextRetraceEdge(lineTime_) : retraceStartCycle(frameAt(lineTime_) + 8);
    if (devices().mode == ModeGraphics && video_.isNew(videoMemory().data(), devices().dac))
        target = std::min(target, nextScanOut(lineTime_));
    return target;
}

// Until the scene asked for with --from, the machine runs as on the capture host: time
// moves from one event to the next at once, interrupts are delivered here, in order, and
// the sound card's output is dropped. At that scene's first refresh the steady clock takes
// the machine over where it stands.
void LiveHost::idleInVirtualTime() {
    bool refresh = false;
    {
        std::lock_guard lock(clock_.cpu());
        setInterruptThread(true);  // the handlers' cli and sti: the CPU is held already
        refresh = runUp_.step();
        lineTime_ = runUp_.now();
        setInterruptThread(false);
    }
    if (refresh && gate_.passRefresh(scene(), lineTime_)) {
        takePicture(lineTime_);
        clock_.start(lineTime_);
    }
}

void LiveHost::takePicture(uint64_t scanOut) {
    // A picture waits as long as the sound's lead, and is taken as far ahead as the main
    // line runs; a few more would be overdue.
    const auto waiting =
        static_cast<size_t>((sound_.leadNs() + LiveClock::RunAheadNs) / cyclesToNs(CyclesPerRefresh)) + 3;
    video_.take(scanOut, videoMemory().data(), devices().dac, waiting);
}

// Runs in the sound card's update, with the CPU held (the main line's or the watchdog's).
void LiveHost::audioWrite(std::span<const int16_t> samples, uint64_t cycle) {
    // Before the clock runs (a show started at a later scene) the sound is not heard.
    if (!sound_.isOpen() || !clock_.running()) return;
    // A show started at a later scene is heard from that scene's first refresh.
    const std::span<const int16_t> heard = gate_.heard(samples, cycle);
    if (sound_.underranSinceLastLook()) clock_.addWakeLateNs(LiveSound::UnderrunLateNs);
    clock_.slew(sound_.write(heard.data(), heard.size() / 2, cycle, clock_.wakeLateNs()));
}

// A picture is shown when the sound of its scan-out leaves the device; with no sound, at
// its scan-out. Until the device's phase is first known, a picture waits: one taken before
// (the first at --from's hand-over) would otherwise be shown a whole lead before its sound.
int64_t LiveHost::presentNs(uint64_t cycle) {
    const int64_t scanOutNs = clock_.hostNsOf(cycle);
    if (!sound_.isOpen() && !sound_.streaming()) return scanOutNs;
    int64_t leave = 0;
    if (sound_.leaveTime(cycle, &leave)) {
        soundDelay_ = leave - scanOutNs;
        return leave;
    }
    // Between a short callback and the next whole one the device's phase is unknown for a
    // moment; the delay it had will do.
    return soundDelay_ ? scanOutNs + *soundDelay_ : LiveVideo::NotYet;
}

void LiveHost::togglePause() {
    const bool paused = clock_.togglePause();
    sound_.pause(paused);
    std::fprintf(stderr, "ktorv: %s\n", paused ? "paused (Space goes on)" : "going on");
}

void LiveHost::stop() {
    stopRequested_.store(true, std::memory_order_relaxed);
    clock_.wakeMainLine();
}

}  // namespace live
