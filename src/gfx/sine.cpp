#include "gfx/sine.h"

#include <cmath>
#include <numbers>

std::array<int8_t, 256> SineTable{};

void buildSineTable() {
    // 2*i*pi/255 in extended precision. No entry lies near a half, so the rounding mode
    // cannot change the table; lrint rounds to nearest, ties to even.
    constexpr long double Pi = std::numbers::pi_v<long double>;
    for (int i = 0; i < 256; ++i) {
        const long double a = static_cast<long double>(2 * i) * Pi / 255.0L;
        SineTable[static_cast<size_t>(i)] = static_cast<int8_t>(std::lrint(126.0L * std::sin(a)));
    }
}

namespace {
// Built before main and before any scene: every user of the table reaches this file, so
// the initializer is always linked in. Nothing else writes the table.
[[maybe_unused]] const bool sineTableReady = (buildSineTable(), true);
}  // namespace

int16_t sinLookup(uint8_t angle) { return SineTable[angle]; }

int16_t cosLookup(uint8_t angle) {
    // Modulo 255, not 256: 192 steps of a 255-step wave is a little past three quarters of
    // a turn, so this reads the negative cosine, and entry 255 is never read here.
    return SineTable[static_cast<size_t>((angle + 192) % 255)];
}

namespace {
// The transform's arithmetic is 16-bit two's complement throughout; these widen, compute
// and narrow so that a wrap is a wrap and never undefined behaviour.
int16_t mul16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} * b); }
int16_t add16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} + b); }
int16_t sub16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} - b); }
int16_t div16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} / b); }

int16_t projectAxis(int16_t v, uint16_t distance, int16_t centre) {
    // v * 128 wraps in 16 bits; the division is 32-bit by the distance taken unsigned,
    // so a distance above 32,767 is a large divisor, not a negative one.
    const int32_t scaled = mul16(v, 128);
    return static_cast<int16_t>(scaled / int32_t{distance} + centre);
}
}  // namespace

void rotateProject(int16_t x, int16_t y, int16_t z, uint8_t angleX, uint8_t angleY,
                   uint8_t angleZ, uint16_t distance, int16_t& screenX, int16_t& screenY,
                   int16_t& depth) {
    const int16_t sX = sinLookup(angleX), cX = cosLookup(angleX);
    const int16_t sY = sinLookup(angleY), cY = cosLookup(angleY);
    const int16_t sZ = sinLookup(angleZ), cZ = cosLookup(angleZ);

    // About y, then z, then x; the last step divides by 255, which halves the size.
    const int16_t x1 = div16(sub16(mul16(cY, x), mul16(sY, z)), 127);
    const int16_t z1 = div16(add16(mul16(cY, z), mul16(sY, x)), 127);
    const int16_t y1 = div16(sub16(mul16(cZ, y), mul16(sZ, x1)), 127);
    const int16_t x2 = div16(add16(mul16(cZ, x1), mul16(sZ, y)), 255);
    const int16_t y2 = div16(add16(mul16(cX, y1), mul16(sX, z1)), 255);
    depth = div16(sub16(mul16(cX, z1), mul16(sX, y1)), 255);

    // The picture centre is (159, 99).
    screenX = projectAxis(x2, distance, 159);
    screenY = projectAxis(y2, distance, 99);
}
