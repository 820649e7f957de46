// Listening to the module the only way a build machine can: libmikmod loads the file
// with its UniMod loader and mixes it, the player driven tick by tick at 2 * bpm / 5
// ticks per second as the show drives it, and the sound is measured.
#pragma once

#include <string>

namespace music {

struct RenderOptions {
    std::string wavPath;        // empty: measure only
    double tailSeconds = 4.0;   // how long to go on after the song has looped
};

// Prints levels per second and per song position: RMS and peak in dBFS, clipped
// samples, the longest quiet stretch, and the low/mid/high balance. False (with a
// message on stderr) when the library cannot load or play the file.
bool renderModule(const std::string& uniPath, const RenderOptions& options);

}  // namespace music
