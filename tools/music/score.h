// The show's music: a piece in A minor for eight channels, composed to the show's
// timeline. Each scene cut gets an accent (kick and crash at full volume after a short
// gap), timed to the cut by fitting each section's tempo with the show's own timer; the
// flash gets the biggest. The song ends on the tonic, fades and falls silent before the
// credits end, then waits in silence and starts over.
//
//   section     scene            bars   what happens
//   intro       title            4      pads, arpeggio, long bass notes; hats and a fill
//   theme A, B  sparks           8      full groove, lead melody and its answer
//   variation   tunnel           4      tempo up, galloping bass, busy hats
//   breakdown   backdrop         1.5    drums out, long notes
//   variation   wave grid        3      the variation's answer
//   build-up    logo zoom        3.5    snare roll, then half a bar of nothing
//   flash       flash, pause     2      the biggest hit rings; the kick comes back
//   theme C     credits          4      the theme's last answer
//   ending      credits          4      cadence, the final chord fades to silence
//   silence                      6      then back to the start
#pragma once

#include "music/uni_module.h"

namespace music {

inline constexpr int Channels = 8;
inline constexpr int TempoTheme = 125;
inline constexpr int TempoCredits = 128;

uni::Module composeDemo();

}  // namespace music
