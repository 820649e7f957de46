// The live host: the DOS machine in a real window with real sound, composed of its parts:
//   clock.*      the machine's clock on the steady clock, and who runs the timer interrupts
//   sound.*      the audio device, the sound queued ahead of it, the device's play-out clock
//   video.*      the window, the pictures waiting for their moment, keys and screenshots
//   timing.*     what the benchmarks read afterwards
//   threads.*    the steady clock and the priority of the threads that keep time
// The main line runs on a thread of its own, the window on the thread that made the host.
// Each picture is shown when the sound of its scan-out leaves the device; the machine's
// clock is slaved to the device's, so that the sound queue neither runs dry nor grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/host.h"
#include "platform/live/clock.h"
#include "platform/live/sound.h"
#include "platform/live/timing.h"
#include "platform/live/video.h"
#include "platform/core/start_gate.h"
#include "platform/core/virtual_time.h"

namespace live {

struct LiveOptions {
    machine::VideoOptions window = {};
    // The scene (its routine) whose first refresh the live show starts at; until then the
    // machine runs in virtual time, silent and unseen. nullptr: from the start.
    const char* fromScene = nullptr;
    // Where to write, at the end, how late each timer interrupt and each presented refresh
    // came against its ideal time, how far each picture was from its sound, and the audio
    // device's underruns (for the benchmarks); empty: not recorded.
    std::string timingLog = {};
    uint64_t showRefreshes = 0;  // the show's length, for the timing log's room; 0: unknown
};

class LiveHost : public machine::Host, private LiveVideo::Controls {
public:
    LiveHost(LiveOptions options, const machine::StopSignal* stopSignal, std::string tail = {});
    ~LiveHost() override;

    uint64_t now() override { return lineTime_; }
    uint64_t displayNow() override {
        retraceRead_ = true;
        return lineTime_;
    }
    void idle() override;
    void cli() override { clock_.cli(); }
    void sti() override { clock_.sti(); }
    void timerReprogrammed() override { clock_.timerReprogrammed(); }
    void videoModeSet(uint8_t mode) override { video_.setMode(mode == machine::ModeGraphics); }
    bool audioOpen(std::string* error) override { return sound_.open(error); }
    void audioWrite(std::span<const int16_t> samples, uint64_t cycle) override;
    void audioClose() override { sound_.close(!stopAsked()); }

    // Runs the show: the main line on a thread of its own, the window on the calling thread
    // (the one that made the host), the interrupts' watchdog on a third. The host must be attached first.
    int run(const std::function<int()>& show);

private:
    // What the window asks of the machine.
    int64_t presentNs(uint64_t cycle) override;
    bool paused() const override { return clock_.paused(); }
    void togglePause() override;
    void stop() override;
    bool stopSignalled() const override { return stopSignalCame(); }

    bool stopAsked() const { return stopRequested_.load(std::memory_order_relaxed) || stopSignalled(); }
    void idleInVirtualTime();
    uint64_t nextEventSeen() const;
    void takePicture(uint64_t scanOut);

    LiveOptions options_;
    TimingLog log_;
    LiveVideo video_;
    LiveSound sound_;
    LiveClock clock_;
    // Opened by the main line before the clock runs; its sound half is used with the CPU held.
    machine::StartGate gate_;
    machine::VirtualTime runUp_;        // main line: the machine up to --from's scene
    uint64_t lineTime_ = 0;    // the cycle the main line has reached, moved by idle
    bool retraceRead_ = false; // main line: the retrace status was read since the last wait
    std::atomic<bool> stopRequested_{false};  // by the user: a key, the window, a signal
    std::optional<int64_t> soundDelay_;  // window thread: scan-out to sound in ns, when last known
};

}  // namespace live
