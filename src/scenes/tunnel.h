// The tunnel's building blocks, open to the tests; the show calls only tunnelScene().
#pragma once

#include <cstdint>

// A line in lineColour into work[1]; the angle table is drawn with them.
void drawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);
void bresenhamLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The twist of the texture rows at a given time, -100 .. 100.
int16_t tunnelTwistAt(uint16_t time);

// The texture column for a distance entry and a scroll, 0 .. 319.
inline uint16_t tunnelColumn(uint8_t distance, uint16_t scroll) {
    uint16_t u = static_cast<uint16_t>(distance + 4 * scroll);
    while (u > 319) u = static_cast<uint16_t>(u - 320);
    return u;
}

// The far centre (distance below 100) is darkened by 200 - 2 * distance.
inline uint8_t tunnelShade(uint8_t distance, uint8_t texel) {
    if (distance >= 100) return texel;
    const int shaded = texel + 2 * distance - 200;
    return shaded >= 0 ? static_cast<uint8_t>(shaded) : 0;
}
