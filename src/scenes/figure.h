// The spinning figure and the depth sort shared by every mesh scene.
#pragma once

#include <array>
#include <cstdint>

extern std::array<int8_t, 1001> DepthKeys;
extern std::array<uint16_t, 1001> DrawOrder;

void sortDepthKeys(int16_t first, int16_t last);
void renderFigure();  // next frame of the figure into work[3]
