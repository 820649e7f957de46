/*
 * Passes sound frames through a lock-free ring from one writer thread to one reader thread.
 * Positions are 64-bit frame counts, and the ring index is the position modulo the capacity. Each
 * side publishes its new position with a release store after copying. PlayoutClock turns device
 * callback times into the host time at which a frame is played.
 */
#include "platform/audio_queue.h"

#include <algorithm>
#include <cstring>

namespace machine {

size_t AudioQueue::push(const int16_t* frames, size_t count) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    // Acquiring consumed_ frees the slots the reader has finished with; room is the capacity less
    // what is still queued.
    const size_t room = CapacityFrames - static_cast<size_t>(w - consumed_.load(std::memory_order_acquire));
    const size_t n = std::min(count, room);
    if (n < count) lost_.fetch_add(count - n, std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(w % CapacityFrames);
    // A copy that crosses the ring's end splits in two: at slot 262,000 with 200 frames, 144 go to
    // the end and 56 to the start, each frame being two int16 values, 4 bytes.
    const size_t first = std::min(n, CapacityFrames - at);
    if (frames) {
        std::memcpy(&ring_[2 * at], frames, first * 4);
        std::memcpy(&ring_[0], frames + 2 * first, (n - first) * 4);
    } else {
        std::memset(&ring_[2 * at], 0, first * 4);
        std::memset(&ring_[0], 0, (n - first) * 4);
    }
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
    // Missing frames become zeros after the copied ones; consumed_ is released only after the
    // copy, so the writer cannot reuse slots still being read.
    std::memset(out + 2 * n, 0, (count - n) * 4);
    consumed_.store(c + n, std::memory_order_release);
    return count - n;
}

namespace {
// Truncates: 1,024 frames at 44,100 Hz give 23,219,954 ns.
int64_t framesToNs(int64_t frames, uint32_t rateHz) { return frames * 1'000'000'000 / rateHz; }
}  // namespace

void PlayoutClock::callback(int64_t hostNs, uint64_t firstFrame, bool ranShort) {
    if (ranShort) {
        // The frames after the gap play later than the ones before it would suggest.
        count_ = next_ = 0;
        valid_.store(false, std::memory_order_release);
        return;
    }
    // The phase is the host time at which frame 0 would have been taken; the smallest of the last
    // Window phases is kept, since lateness only raises it.
    phases_[next_] = hostNs - framesToNs(static_cast<int64_t>(firstFrame), rateHz_);
    next_ = (next_ + 1) % Window;
    count_ = std::min(count_ + 1, Window);
    const int64_t phase = *std::min_element(phases_.begin(), phases_.begin() + static_cast<ptrdiff_t>(count_));
    phaseNs_.store(phase, std::memory_order_relaxed);
    // valid_ is stored with release after phaseNs_, so leaveTime's acquire that sees it true also
    // sees the phase.
    valid_.store(true, std::memory_order_release);
}

bool PlayoutClock::leaveTime(int64_t frame, int64_t* hostNs) const {
    if (!valid_.load(std::memory_order_acquire)) return false;
    *hostNs = phaseNs_.load(std::memory_order_relaxed) + framesToNs(frame + bufferFrames_, rateHz_);
    return true;
}

int64_t phaseAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz) {
    constexpr size_t Reach = 16;
    int64_t best = notes[index].hostNs - framesToNs(static_cast<int64_t>(notes[index].firstFrame), rateHz);
    // Neighbours count only as far as a short callback: past it the stream sits elsewhere.
    for (size_t i = index; i > 0 && index - i < Reach && notes[i - 1].missing == 0; --i)
        best = std::min(best, notes[i - 1].hostNs - framesToNs(static_cast<int64_t>(notes[i - 1].firstFrame), rateHz));
    // Going forward the walk takes a short callback itself but nothing after it, while going
    // backward it stops before one; each side reaches at most 16 notes.
    for (size_t i = index; notes[i].missing == 0 && i + 1 < notes.size() && i + 1 - index <= Reach; ++i)
        best = std::min(best, notes[i + 1].hostNs - framesToNs(static_cast<int64_t>(notes[i + 1].firstFrame), rateHz));
    return best;
}

}  // namespace machine
