// The ring between the machine's sound card, which fills it with the CPU held (on the main
// line or the watchdog), and the audio device's own thread, which drains it, with no lock
// between them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace live {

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

}  // namespace live
