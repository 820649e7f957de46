// The closing credits scroller.
#pragma once

#include <cstdint>

#include "gfx/toolkit.h"
#include "scenes/scenes.h"

// Scrolls the credits text up over the picture it finds in work[1], two rows per frame and
// two refreshes per frame, and returns with the last page (THE END) at rest on the screen.
void creditsScene();

// Row r + s of source to row r of work[0]. The offsets are 16-bit, as the rows were
// addressed on the original machine.
void copyScrollRow(int16_t r, int16_t s, const FrameBuffer& source);
