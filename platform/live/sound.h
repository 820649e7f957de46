// The live host's sound, from the machine's sound card to the host's audio device: a ring
// that the interrupt thread fills and the device's own thread drains, with no lock between
// them; the device's play-out clock as its callbacks reveal it; and the device itself,
// with the sound queued ahead of it by a lead that follows how late this machine wakes
// threads. The queue is kept at its lead by moving the machine's clock, never by a gap in
// the sound, so that the sound is the capture host's, sample for sample.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/cycle_time.h"

namespace machine {

// One writer thread, one reader thread. Frames are 16-bit stereo, interleaved. Positions
// count frames since the queue was made and never wrap in practice (64 bits of frames).
class AudioQueue {
public:
    // 3 s at 44,100 Hz: twice the longest lead, at which the machine waits for the device.
    static constexpr size_t CapacityFrames = size_t{1} << 17;

    // Left as the allocator gives it: a page is taken only when sound first reaches it.
    AudioQueue() : ring_(new int16_t[2 * CapacityFrames]) {}

    // Writer: as many of the frames as fit; the rest are lost (counted).
    size_t push(const int16_t* frames, size_t count);
    size_t pushSilence(size_t count);
    // Reader: fills count frames; what the queue lacks is silence at the end. Returns how
    // many frames were missing.
    size_t pull(int16_t* out, size_t count);

    uint64_t written() const { return written_.load(std::memory_order_acquire); }
    uint64_t consumed() const { return consumed_.load(std::memory_order_acquire); }
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
    // Frames waiting for the device; exact on the writer's thread, a lower bound elsewhere.
    size_t queued() const { return static_cast<size_t>(written() - consumed()); }

private:
    std::unique_ptr<int16_t[]> ring_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> consumed_{0};
    std::atomic<uint64_t> lost_{0};
};

// When a frame of the stream leaves the device. Each callback at host time t takes frames
// from position A on; they play once the buffer before them has played, so frame F leaves
// at t + (F - A + bufferFrames) / rate. Callbacks come late by scheduling noise but never
// early, so the earliest phase t - A / rate among recent callbacks is the device's own.
// The device's rate is its own too (a sound card's crystal is not the host's clock; SDL's
// disk driver runs a percent fast): it is measured over the whole run of callbacks, so that
// a drift does not pass for lateness. A callback that ran short moves the stream against
// the device, and one long after the last tells of a program that was stopped: either way
// the run starts over.
class PlayoutClock {
public:
    PlayoutClock(uint32_t rateHz, uint32_t bufferFrames) : rateHz_(rateHz), bufferFrames_(bufferFrames) {}

    void callback(int64_t hostNs, uint64_t firstFrame, bool ranShort);
    // Host time at which the frame leaves the device; false until a full callback was seen.
    bool leaveTime(int64_t frame, int64_t* hostNs) const;
    uint32_t bufferFrames() const { return bufferFrames_; }

private:
    static constexpr size_t Window = 16;  // 0.4 s of 1,024-frame callbacks, 1.5 s of 4,096
    const uint32_t rateHz_;
    const uint32_t bufferFrames_;
    // Reader thread only: the run's first callback and the last few.
    int64_t runStartNs_ = 0, lastNs_ = 0;
    uint64_t runStartFrame_ = 0;
    std::array<int64_t, Window> times_{};
    std::array<uint64_t, Window> frames_{};
    size_t count_ = 0, next_ = 0;
    // For the other threads: frame 0's phase and the device's rate in frames per 2^32 ns.
    std::atomic<int64_t> phaseNs_{0};
    std::atomic<uint64_t> framesPerNs32_{0};
    std::atomic<bool> valid_{false};
};

// A whole run of callbacks seen afterwards, to tell how well pictures kept to the sound:
// when a frame left the device, from the earliest phase among the neighbours on both sides
// of the callback that took it.
struct CallbackNote {
    int64_t hostNs;
    uint64_t firstFrame;
    uint32_t taken, missing;
};
int64_t leaveTimeAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, int64_t frame,
                        uint32_t bufferFrames);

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

    // Interrupt thread, in the sound card's update: frames mixed up to `cycle`. Returns how
    // far the machine's clock should move (see LiveClock::slew) to keep the queue at its lead.
    int64_t write(const int16_t* frames, size_t frameCount, uint64_t cycle, int64_t wakeLateNs);
    // Interrupt thread: whether the device ran dry since the last look; the machine wakes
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
    int64_t leadNs() const { return framesToNs(leadTargetFrames_.load(std::memory_order_relaxed)); }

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
    uint32_t underrunsSeen_ = 0;   // interrupt thread
    std::atomic<bool> ending_{false};
    std::atomic<bool> playoutRestart_{false};
    std::atomic<uint32_t> underruns_{0};
    std::atomic<uint64_t> silentFrames_{0};
    std::atomic<int64_t> leadTargetFrames_{0};
    bool noteCallbacks_;
    std::vector<CallbackNote> callbacks_;  // the device's thread
};

}  // namespace machine
