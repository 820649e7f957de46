// The wave grid: notched square frames flying at the viewer, the centre of their picture
// doubled and smoothed, with the rolling figure drawn sharp on top.
#pragma once

#include "gfx/toolkit.h"
#include "scenes/scenes.h"

// 363 frames paced by the retrace; the first draws its rings over the picture it finds in
// work[1]. Returns with every colour entry faded to black.
void waveGridScene();

// The centre quarter of src (columns 80..239, rows 50..149) at twice its size over all
// 64,000 picture bytes of dst.
void zoomQuarter(FrameBuffer& dst, const FrameBuffer& src);
