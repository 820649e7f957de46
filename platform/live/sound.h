// The live host's sound, from the machine's sound card to the host's audio device: the
// device itself, with the sound queued ahead of it (audio_queue.h) by a lead that follows
// how late this machine wakes threads, its moments read from the device's play-out clock
// (playout_clock.h). The queue is kept at its lead by moving the machine's clock, never by
// a gap in the sound, so that the sound is the capture host's, sample for sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/cycle_time.h"
#include "platform/live/audio_queue.h"
#include "platform/live/playout_clock.h"

namespace live {

// The audio device and the sound on its way there. The stream starts with the lead's
// silence at the first write; an anchor ties a machine cycle to a position in it, so that
// the moment the sound of any cycle leaves the device is known.
class LiveSound {
public:
    // noteCallbacks: keep every device callback for leftDevice (the timing log), room for
    // `callbacks` of them made now.
    LiveSound(bool noteCallbacks, size_t callbacks);
    ~LiveSound();
    LiveSound(const LiveSound&) = delete;
    LiveSound& operator=(const LiveSound&) = delete;

    // Main line, before and after the music: the device, or why there is none.
    bool open(std::string* error);
    // At the show's end the sound already made plays out; playOut false: at once.
    void close(bool playOut);
    bool isOpen() const { return deviceId_.load(std::memory_order_relaxed) != 0; }

    // In the sound card's update, with the CPU held: frames mixed up to `cycle`. Returns how
    // far the machine's clock should move (see LiveClock::slew) to keep the queue at its lead.
    int64_t write(const int16_t* frames, size_t frameCount, uint64_t cycle, int64_t wakeLateNs);
    // With the CPU held: whether the device ran dry since the last look; the machine wakes
    // threads later than the lead allowed for, by about this much more.
    bool underranSinceLastLook();
    static constexpr int64_t UnderrunLateNs = 20'000'000;
    // Whether the stream has begun: before it, no cycle has a moment at the device.
    bool streaming() const { return streaming_.load(std::memory_order_acquire); }
    // When the sound of the cycle leaves the device; false while the device's phase is
    // unknown (before the first whole callback, or for a moment after a short one).
    bool leaveTime(uint64_t cycle, int64_t* hostNs) const;
    // The device holds its queued sound and plays it on where it stopped.
    void pause(bool paused);
    // The lead the queue is kept at, the device's buffer included; 0 before the sound begins.
    int64_t leadNs() const { return machine::framesToNs(leadTargetFrames_.load(std::memory_order_relaxed)); }

    // The audio device's thread.
    void fillDevice(int16_t* out, size_t frames);

    // After the run, for the timing log.
    bool leftDevice(uint64_t cycle, int64_t* hostNs) const;
    uint32_t underruns() const { return underruns_.load(); }
    uint64_t silentFrames() const { return silentFrames_.load(); }
    int64_t leadFrames() const { return leadTargetFrames_.load(); }
    uint64_t lostFrames() const { return queue_.lost(); }

private:
    int64_t leadFramesFor(int64_t wakeLateNs) const;
    int64_t frameOf(uint64_t cycle) const;  // under anchorMutex_ or after the run

    struct Device;
    std::unique_ptr<Device> device_;  // SDL's audio subsystem and device
    std::atomic<uint32_t> deviceId_{0};
    AudioQueue queue_;
    std::unique_ptr<PlayoutClock> playout_;  // made before the device runs
    std::atomic<bool> streaming_{false};
    mutable std::mutex anchorMutex_;
    uint64_t anchorCycle_ = 0;     // under anchorMutex_
    int64_t anchorFrame_ = 0;      // under anchorMutex_
    int64_t soundStartFrame_ = 0;  // where the lead's silence ends; set before streaming_
    uint32_t underrunsSeen_ = 0;   // with the CPU held
    std::atomic<bool> ending_{false};
    std::atomic<bool> playoutRestart_{false};
    std::atomic<uint32_t> underruns_{0};
    std::atomic<uint64_t> silentFrames_{0};
    std::atomic<int64_t> leadTargetFrames_{0};
    bool noteCallbacks_;
    std::vector<CallbackNote> callbacks_;  // the device's thread
};

}  // namespace live
