// The audio device's play-out clock, live from its callbacks and after the run from all of them.
#include "platform/live/playout_clock.h"

#include <algorithm>
#include <climits>

#include "platform/core/cycle_time.h"

namespace live {

using machine::NsPerSecond;

namespace {

// A rate as frames per 2^32 ns, fine enough that an hour of frames is off by under one.
constexpr uint64_t nominalRate32(uint32_t rateHz) { return (uint64_t{rateHz} << 32) / NsPerSecond; }
int64_t framesToNs32(int64_t frames, uint64_t rate32) {
    return static_cast<int64_t>((static_cast<__int128>(frames) << 32) / static_cast<__int128>(rate32));
}

// Runs of callbacks shorter than this give the nominal rate: too little time to tell.
constexpr int64_t RateSpanNs = 2'000'000'000;

uint64_t measuredRate32(int64_t spanNs, uint64_t spanFrames, uint32_t rateHz) {
    if (spanNs < RateSpanNs || spanFrames == 0) return nominalRate32(rateHz);
    return static_cast<uint64_t>((static_cast<__int128>(spanFrames) << 32) / spanNs);
}

// Callbacks further apart than this did not come from a device that kept playing: the
// program was stopped (SIGSTOP, a debugger, a suspended session) or starved that long, and
// the device's own sound ran out meanwhile. Measured across such a gap the rate would take
// the stop for a slow crystal; the run starts over after it.
int64_t stallNs(uint32_t bufferFrames, uint32_t rateHz) {
    return 250'000'000 + 2 * int64_t{bufferFrames} * NsPerSecond / rateHz;
}

// The run of whole callbacks that the one at index belongs to, and the device's rate over it.
struct Run {
    size_t first, last;
    uint64_t rate32;
};
Run runAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, uint32_t bufferFrames) {
    const int64_t stall = stallNs(bufferFrames, rateHz);
    auto joined = [&](size_t a) {  // callbacks a and a + 1 belong to one run
        return notes[a].missing == 0 && notes[a + 1].hostNs - notes[a].hostNs <= stall;
    };
    size_t first = index, last = index;
    while (first > 0 && joined(first - 1)) --first;
    while (last + 1 < notes.size() && joined(last)) ++last;
    return {first, last,
            measuredRate32(notes[last].hostNs - notes[first].hostNs, notes[last].firstFrame - notes[first].firstFrame,
                           rateHz)};
}

// The earliest phase among the neighbours within the run: past a short callback the stream
// sits elsewhere against the device.
int64_t phaseIn(const std::vector<CallbackNote>& notes, size_t index, const Run& run) {
    constexpr size_t Reach = 16;
    auto phase = [&](size_t i) {
        return notes[i].hostNs - framesToNs32(static_cast<int64_t>(notes[i].firstFrame), run.rate32);
    };
    int64_t best = phase(index);
    for (size_t i = index; i > run.first && index - i < Reach; --i) best = std::min(best, phase(i - 1));
    for (size_t i = index; i < run.last && i + 1 - index <= Reach; ++i) best = std::min(best, phase(i + 1));
    return best;
}

}  // namespace

void PlayoutClock::callback(int64_t hostNs, uint64_t firstFrame, bool ranShort) {
    if (ranShort) {
        // The frames after the gap play later than the ones before it would suggest.
        count_ = next_ = 0;
        valid_.store(false, std::memory_order_release);
        return;
    }
    if (count_ > 0 && hostNs - lastNs_ > stallNs(bufferFrames_, rateHz_)) count_ = next_ = 0;
    lastNs_ = hostNs;
    if (count_ == 0) {
        runStartNs_ = hostNs;
        runStartFrame_ = firstFrame;
    }
    times_[next_] = hostNs;
    frames_[next_] = firstFrame;
    next_ = (next_ + 1) % Window;
    count_ = std::min(count_ + 1, Window);
    const uint64_t rate = measuredRate32(hostNs - runStartNs_, firstFrame - runStartFrame_, rateHz_);
    int64_t phase = INT64_MAX;
    for (size_t i = 0; i < count_; ++i)
        phase = std::min(phase, times_[i] - framesToNs32(static_cast<int64_t>(frames_[i]), rate));
    phaseNs_.store(phase, std::memory_order_relaxed);
    framesPerNs32_.store(rate, std::memory_order_relaxed);
    valid_.store(true, std::memory_order_release);
}

bool PlayoutClock::leaveTime(int64_t frame, int64_t* hostNs) const {
    if (!valid_.load(std::memory_order_acquire)) return false;
    const uint64_t rate = framesPerNs32_.load(std::memory_order_relaxed);
    *hostNs = phaseNs_.load(std::memory_order_relaxed) + framesToNs32(frame + bufferFrames_, rate);
    return true;
}

int64_t leaveTimeAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, int64_t frame,
                        uint32_t bufferFrames) {
    const Run run = runAround(notes, index, rateHz, bufferFrames);
    return phaseIn(notes, index, run) + framesToNs32(frame + bufferFrames, run.rate32);
}

}  // namespace live
