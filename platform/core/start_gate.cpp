/*
 * Decides, refresh by refresh, whether a show started at a later scene is seen yet. It also trims
 * the first sound update heard after the gate opens, so that it begins at the start refresh.
 */
#include "platform/core/start_gate.h"

#include <cstring>

#include "platform/core/cycle_time.h"

namespace machine {

StartGate::StartGate(const char* routine) : routine_(routine), open_(routine == nullptr), soundStarted_(open_) {}

bool StartGate::passRefresh(const char* scene, uint64_t cycle) {
    if (!open_ && scene != nullptr && std::strcmp(scene, routine_) == 0) {
        open_ = true;
        startCycle_ = cycle;
    }
    return open_;
}

std::span<const int16_t> StartGate::heard(std::span<const int16_t> samples, uint64_t cycle) {
    if (!open_) return {};
    if (soundStarted_) return samples;
    soundStarted_ = true;
    // Example: an update of 1,000 frames whose end lies 300 frames past the start keeps only its
    // last 300 frames (600 samples); 1,000 due frames or more keep it whole.
    const uint64_t dueFrames = cyclesToFrames(cycle - startCycle_);
    return dueFrames < samples.size() / 2 ? samples.last(static_cast<size_t>(2 * dueFrames)) : samples;
}

}  // namespace machine
