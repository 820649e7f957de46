// Where a show started at a later scene (--from) begins to be seen and heard. The machine
// runs the whole show up to there all the same, so that the pictures, the refresh numbers
// and the music are the whole show's; the gate opens at the first refresh of that scene,
// and every output of every host begins there, its time 0 that refresh's scan-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/machine.h"

namespace machine {

class StartGate {
public:
    // routine: the scene to start at; nullptr opens the gate from the start.
    explicit StartGate(const char* routine = nullptr);

    // A refresh scanned out at `cycle` while `scene` runs: true when it is seen. The first
    // refresh of the scene to start at opens the gate.
    bool passRefresh(const char* scene, uint64_t cycle);
    bool open() const { return open_; }
    uint64_t startCycle() const { return startCycle_; }

    // The part heard of a whole sound-card update (stereo samples) mixed up to `cycle`: none
    // before the gate opens; the first update after it also holds sound from before the
    // start, which is cut away, so that its end stays at its cycle.
    std::span<const int16_t> heard(std::span<const int16_t> samples, uint64_t cycle);

private:
    const char* routine_;
    bool open_;
    bool soundStarted_;
    uint64_t startCycle_ = 0;
};

}  // namespace machine
