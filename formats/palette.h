// The colour table as pictures carry it: 256 entries of 6-bit red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace formats {

// The DAC keeps 6 bits; (c << 2) | (c >> 4) spreads them over 8.
constexpr uint8_t widenDac(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

// Each entry as one 32-bit pixel, alpha << 24 | red << 16 | green << 8 | blue, widened to
// 8 bits: SDL's ARGB8888 with alpha 255, and with alpha 0 the bytes blue, green, red, 0 in
// memory on a little-endian machine (ffmpeg's bgr0).
inline std::array<uint32_t, 256> dacToPixels(std::span<const uint8_t, 768> dac, uint8_t alpha) {
    std::array<uint32_t, 256> pixels;
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t{alpha} << 24 | uint32_t{widenDac(dac[i * 3])} << 16 |
                    uint32_t{widenDac(dac[i * 3 + 1])} << 8 | widenDac(dac[i * 3 + 2]);
    return pixels;
}

}  // namespace formats
