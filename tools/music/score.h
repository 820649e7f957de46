// The show's music: a piece in A minor for eight channels, about 90 seconds before it
// starts over.
//
//   position  pattern      bpm  chords         what happens
//   0         intro        125  Am F  C  G     pads, arpeggio, long bass notes; hats
//                                              and a snare fill lead in
//   1         intro II     125  Am F  C  G     kick, off-beat hats, bass in quarters
//   2         theme A      125  Am F  C  G     full groove, lead melody
//   3         theme B      125  Am F  C  G     the lead answers
//   4         theme A      125
//   5         theme C      125  Am F  C  G     answer with an open end, snare fill
//   6         variation A  140  F  G  Em Am    tempo up, galloping bass, busy hats
//   7         variation B  140  F  G  Em Am    snare fill
//   8         bridge A     125  F  G  Am Am    tempo back, breakdown without kick
//   9         bridge B     125  Dm Em F  E     build-up with a snare roll
//   10        theme A      125
//   11        ending       125  Am F  G  Am    resolves, then jumps back to position 0
#pragma once

#include "music/uni_module.h"

namespace music {

inline constexpr int Channels = 8;
inline constexpr int TempoTheme = 125;
inline constexpr int TempoVariation = 140;

uni::Module composeDemo();

}  // namespace music
