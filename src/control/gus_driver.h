// The sound-card role: a libmikmod output driver that mixes with the library's own
// software mixer and hands the sound to the machine's audio output (the SDL device on
// the live host, the recording on the capture host).
//
// The library's player never runs from the mixer here: the timer slot advances the
// song, then calls the driver update, which mixes exactly the sound of the timer
// cycles elapsed since playback started that it has not yet written. Counting from the
// start, not per update, keeps the fractions of a frame that every interval leaves.
#pragma once

#include <mikmod.h>

#include <cstdint>

#include "platform/machine.h"

// Registered for the argument GUS; its record is named "Gravis Ultrasound".
extern MDRIVER GusDriver;

// Why the last initialisation found no audio output ("" when it did); the library's
// own error text says only that the sound device could not be opened.
const char* gusDriverError();

// Frames (44,100 Hz) that belong to the first `cycles` timer cycles of playback.
// cycles * 44,100 stays in uint64_t for 13 years of cycles.
constexpr uint64_t gusFramesDue(uint64_t cycles) {
    return cycles * machine::AudioRateHz / machine::TimerHz;
}
