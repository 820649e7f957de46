// The integer sine table and the 3D point transform every turning object goes through.
#pragma once

#include <array>
#include <cstdint>

// 126 * sin(2*pi*i/255): a period of 255 entries, so entry 255 repeats entry 0.
extern std::array<int8_t, 256> SineTable;

void buildSineTable();
int16_t sinLookup(uint8_t angle);
int16_t cosLookup(uint8_t angle);  // follows the negative cosine: index mod 255, +192
void rotateProject(int16_t x, int16_t y, int16_t z, uint8_t angleX, uint8_t angleY,
                   uint8_t angleZ, uint16_t distance, int16_t& screenX, int16_t& screenY,
                   int16_t& depth);
