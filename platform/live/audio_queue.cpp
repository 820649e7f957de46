// The lock-free ring between the machine's sound card and the audio device's thread.
#include "platform/live/audio_queue.h"

#include <algorithm>
#include <cstring>

namespace live {

size_t AudioQueue::push(const int16_t* frames, size_t count) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    // Room is capacity minus the fill; the acquire pairs with pull's release, so slots are reused
    // only after the reader has copied them out.
    const size_t room = CapacityFrames - static_cast<size_t>(w - consumed_.load(std::memory_order_acquire));
    const size_t n = std::min(count, room);
    if (n < count) lost_.fetch_add(count - n, std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(w % CapacityFrames);
    // A wrapping write splits in two, each frame 4 bytes: with at = CapacityFrames - 10 and n =
    // 25, 10 frames go to the end and 15 to slot 0.
    const size_t first = std::min(n, CapacityFrames - at);
    if (frames) {
        std::memcpy(&ring_[2 * at], frames, first * 4);
        std::memcpy(&ring_[0], frames + 2 * first, (n - first) * 4);
    } else {
        std::memset(&ring_[2 * at], 0, first * 4);
        std::memset(&ring_[0], 0, (n - first) * 4);
    }
    // Released only after the copy, so the reader never sees frames before they are in the ring.
    written_.store(w + n, std::memory_order_release);
    return n;
}

size_t AudioQueue::pushSilence(size_t count) { return push(nullptr, count); }

size_t AudioQueue::pull(int16_t* out, size_t count) {
    const uint64_t c = consumed_.load(std::memory_order_relaxed);
    const size_t available = static_cast<size_t>(written_.load(std::memory_order_acquire) - c);
    const size_t n = std::min(count, available);
    const size_t at = static_cast<size_t>(c % CapacityFrames);
    const size_t first = std::min(n, CapacityFrames - at);
    std::memcpy(out, &ring_[2 * at], first * 4);
    std::memcpy(out + 2 * first, &ring_[0], (n - first) * 4);
    // The frames the queue lacks are zeroed, so the device always gets count frames.
    std::memset(out + 2 * n, 0, (count - n) * 4);
    consumed_.store(c + n, std::memory_order_release);
    return count - n;
}

}  // namespace live
