// The show's sound measured against its pictures: how strong an onset each scene cut
// has among all the onsets of the show, and how the show ends.
#pragma once

#include <string>

namespace music {

// Reads the show's WAV recording and frame log (as the capture host writes them for
// --wav and --frame-log) and prints, per scene cut, the strongest onset within 30 ms and
// its percentile among the show's onsets, then the level of the last 50 ms and the
// largest step between neighbouring samples in the last second. False on a file it
// cannot read.
//
// Onsets: the mono sum in 1,024-sample Hann windows every 256 samples (5.8 ms); the
// spectral flux (the summed rise of log-compressed magnitudes from one window to the
// next), and each local maximum of the flux within +/-3 windows that is above its mean.
bool measureShow(const std::string& wavPath, const std::string& frameLogPath);

}  // namespace music
