// The flat triangle filler of every mesh scene.
#pragma once

#include <cstdint>

#include "gfx/toolkit.h"

void fillTriangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  uint16_t colour, FrameBuffer& target);
