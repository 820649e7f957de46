// The path of the sound from the machine's sound card to the host's audio device: a ring
// that the interrupt thread fills and the device's own thread drains, with no lock between
// them, and the device's play-out clock as its callbacks reveal it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

// One writer thread, one reader thread. Frames are 16-bit stereo, interleaved. Positions
// count frames since the queue was made and never wrap in practice (64 bits of frames).
class AudioQueue {
public:
    static constexpr size_t CapacityFrames = size_t{1} << 18;  // 5.9 s at 44,100 Hz

    AudioQueue() : ring_(2 * CapacityFrames) {}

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
    std::vector<int16_t> ring_;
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
// the device: the run starts over.
class PlayoutClock {
public:
    PlayoutClock(uint32_t rateHz, uint32_t bufferFrames) : rateHz_(rateHz), bufferFrames_(bufferFrames) {}

    void callback(int64_t hostNs, uint64_t firstFrame, bool ranShort);
    // Host time at which the frame leaves the device; false until a full callback was seen.
    bool leaveTime(int64_t frame, int64_t* hostNs) const;
    uint32_t bufferFrames() const { return bufferFrames_; }
    uint32_t rateHz() const { return rateHz_; }

private:
    static constexpr size_t Window = 16;  // about 0.4 s of 1,024-frame callbacks
    const uint32_t rateHz_;
    const uint32_t bufferFrames_;
    // Reader thread only: the run's first callback and the last few.
    int64_t runStartNs_ = 0;
    uint64_t runStartFrame_ = 0;
    std::array<int64_t, Window> times_{};
    std::array<uint64_t, Window> frames_{};
    size_t count_ = 0, next_ = 0;
    // For the other threads: frame 0's phase and the device's rate in frames per 2^32 ns.
    std::atomic<int64_t> phaseNs_{0};
    std::atomic<uint64_t> framesPerNs32_{0};
    std::atomic<bool> valid_{false};
};

// The phase of a whole run seen afterwards: for each callback the earliest phase among its
// neighbours on both sides. Used to tell how well pictures kept to the sound.
struct CallbackNote {
    int64_t hostNs;
    uint64_t firstFrame;
    uint32_t taken, missing;
};
int64_t phaseAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz);
// When the frame left the device, seen from the callback that took it.
int64_t leaveTimeAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, int64_t frame,
                        uint32_t bufferFrames);

}  // namespace machine
