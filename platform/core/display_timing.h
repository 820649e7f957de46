// The VGA refresh of mode 13h in timer cycles. A frame is 800 x 449 dots at the 25.175 MHz
// dot clock; retrace n (n >= 1) starts at dot n * 359,200, keeps bit 3 of 3DAh set for two
// lines, and the scan-out of the next picture starts 37 lines after the retrace starts.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace machine {

// Dots to cycles, rounded down. n * 359,200 * 1,193,181 stays in uint64_t until refresh
// 43 million (170 h).
constexpr uint64_t cycleOfDot(uint64_t dot) { return dot * TimerHz / DotClockHz; }

constexpr uint64_t retraceStartCycle(uint64_t n) { return cycleOfDot(n * DotsPerFrame); }
constexpr uint64_t retraceEndCycle(uint64_t n) {
    return cycleOfDot(n * DotsPerFrame + RetraceLines * DotsPerLine);
}
constexpr uint64_t scanOutCycle(uint64_t n) {
    return cycleOfDot(n * DotsPerFrame + ScanOutDelayLines * DotsPerLine);
}

// The frame a cycle falls in: the largest n with retraceStartCycle(n) <= cycle.
constexpr uint64_t frameAt(uint64_t cycle) {
    uint64_t n = cycle * DotClockHz / (DotsPerFrame * TimerHz);
    while (retraceStartCycle(n + 1) <= cycle) ++n;
    while (n > 0 && retraceStartCycle(n) > cycle) --n;
    return n;
}

constexpr bool retraceActive(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    return n >= 1 && cycle < retraceEndCycle(n);
}

// The first retrace edge or scan-out strictly after the cycle.
constexpr uint64_t nextDisplayEvent(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    if (n >= 1) {
        if (retraceEndCycle(n) > cycle) return retraceEndCycle(n);
        if (scanOutCycle(n) > cycle) return scanOutCycle(n);
    }
    return retraceStartCycle(n + 1);
}

// The first change of the retrace status bit (a retrace's start or end) strictly after the
// cycle: all that a program polling the status can see.
constexpr uint64_t nextRetraceEdge(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    if (n >= 1 && retraceEndCycle(n) > cycle) return retraceEndCycle(n);
    return retraceStartCycle(n + 1);
}

// The first scan-out strictly after the cycle.
constexpr uint64_t nextScanOut(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    return n >= 1 && scanOutCycle(n) > cycle ? scanOutCycle(n) : scanOutCycle(n + 1);
}

// The last retrace edge or scan-out at or before the cycle (0 before the first).
constexpr uint64_t lastDisplayEvent(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    if (n == 0) return 0;
    if (scanOutCycle(n) <= cycle) return scanOutCycle(n);
    if (retraceEndCycle(n) <= cycle) return retraceEndCycle(n);
    return retraceStartCycle(n);
}

// The scan-out at exactly this cycle, if there is one: its frame number, else 0.
constexpr uint64_t scanOutFrameAt(uint64_t cycle) {
    const uint64_t n = frameAt(cycle);
    return (n >= 1 && scanOutCycle(n) == cycle) ? n : 0;
}

}  // namespace machine
