// The module's instruments, synthesized: drums from noise and swept sines, the pitched
// ones additively from exact harmonics so that a loop of whole cycles joins without a
// seam. The drums are struck at note 48.
#pragma once

#include <vector>

#include "music/uni_module.h"

namespace music {

enum SampleId : int {
    SmpKick,
    SmpSnare,
    SmpClosedHat,
    SmpOpenHat,
    SmpBass,
    SmpLead,
    SmpArp,
    SmpPad,
    SmpCrash,
    SampleCount
};

// How far above the pitch it sounds an instrument's note is written (48 sounds middle
// C). The library's default mixer does not interpolate, so the low instruments hold
// more samples per cycle and play at rates nearer its own 44,100 Hz.
inline constexpr int NoteShift[SampleCount] = {0, 0, 0, 0, 24, 0, 0, 12, 0};

std::vector<uni::Sample> makeInstruments();

}  // namespace music
