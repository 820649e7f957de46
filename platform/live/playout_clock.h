// The audio device's play-out clock as its callbacks reveal it: when each frame of the
// stream leaves the device, live and after the run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace live {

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

}  // namespace live
