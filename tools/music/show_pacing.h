// The music as the show plays it, worked out by the show's own code on the capture host:
// its timer scheduler paces the player ticks, its music routine and its sound-card driver
// play and mix the module. Nothing here knows a timer constant of its own.
//
// When the sound of a tick starts: the music routine advances the player and then mixes
// the sound of the cycles since its last call, so the voices that tick k starts are heard
// from the cycle of call k - 1 on (from playback start for tick 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace music {

// The cycle (from the machine's start) of each of the first bpmAfterTick.size() calls of
// the show's music routine, when the player reports the tempo bpmAfterTick[k] after
// tick k. The slot is started the way the show starts it.
std::vector<uint64_t> showTickCycles(const std::vector<uint8_t>& bpmAfterTick);

struct ShowPlayback {
    std::vector<int16_t> pcm;  // stereo frames at the sound card's rate, from playback start
    struct Tick {
        uint64_t cycles;  // when the music routine ran
        int position, row, bpm;  // the player after the tick
    };
    std::vector<Tick> ticks;
    bool looped = false;        // the song jumped back within the time played
    uint64_t loopCycles = 0;    // the first tick after the jump back
};

// Plays the module file as the show does, with the sound-card driver, for `seconds` of
// machine time (stopping early `tailSeconds` after the song jumps back, when that is >= 0).
// False with a message on stderr when the library cannot load or play it.
bool playAsTheShow(const std::string& uniPath, double seconds, double tailSeconds, ShowPlayback* out);

}  // namespace music
