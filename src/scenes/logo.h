// The logo zoom and the white flash that ends on it.
#pragma once

#include "scenes/scenes.h"

// 117 frames, one per system tick, of the logo flying in from far away; returns with the
// last frame in work[0] and on the screen, colour entries 1..63 a green ramp.
void logoZoom();

// Turns the logo in work[0] into a silhouette of colour 15, flashes the screen white and
// fades the background back to black over 64 refreshes; leaves entries 0..15 a grey ramp.
void logoFlash();
