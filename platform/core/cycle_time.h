// The machine's time against the host's: timer input cycles, nanoseconds, sound frames.
// Every conversion goes in two parts (whole seconds, then the rest), so that hours of
// cycles never overflow 64 bits.
#pragma once

#include <concepts>
#include <cstdint>

#include "platform/machine.h"

namespace machine {

inline constexpr int64_t NsPerSecond = 1'000'000'000;
inline constexpr uint64_t CyclesPerRefresh = DotsPerFrame * TimerHz / DotClockHz;  // 17,024, rounded down

// count units of a clock of perSecond a second, as nanoseconds to the nearest: the time of a
// picture or a block of sound in a recording.
constexpr uint64_t countToNs(uint64_t count, uint64_t perSecond) {
    const uint64_t ns = NsPerSecond;
    return count / perSecond * ns + ((count % perSecond) * ns + perSecond / 2) / perSecond;
}

// Cycles as nanoseconds, rounded up, so that a wake-up at that time has reached the cycle.
constexpr int64_t cyclesToNs(uint64_t cycles) {
    return static_cast<int64_t>(cycles / TimerHz) * NsPerSecond +
           static_cast<int64_t>((cycles % TimerHz * NsPerSecond + TimerHz - 1) / TimerHz);
}

// Nanoseconds as the cycles wholly elapsed in them (none before 0).
constexpr uint64_t nsToCycles(int64_t ns) {
    if (ns <= 0) return 0;
    const auto u = static_cast<uint64_t>(ns);
    return u / NsPerSecond * TimerHz + u % NsPerSecond * TimerHz / NsPerSecond;
}

// Sound frames as nanoseconds, rounded down.
constexpr int64_t framesToNs(int64_t frames) { return frames * NsPerSecond / AudioRateHz; }

// The sound frames wholly mixed in a span of cycles, as the sound card counts them; a span
// back in time (signed) gives as many frames back, rounded toward zero.
template <std::integral Cycles>
    requires(sizeof(Cycles) == sizeof(uint64_t))
constexpr Cycles cyclesToFrames(Cycles cycles) {
    return cycles * Cycles{AudioRateHz} / Cycles{TimerHz};
}

}  // namespace machine
