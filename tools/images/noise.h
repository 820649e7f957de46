// Deterministic hashing and value noise for the drawn pictures. The noise can repeat
// after a whole number of cells, so that a texture wraps without a seam.
#pragma once

#include <cmath>
#include <cstdint>

namespace pictures {

inline uint32_t hash32(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

inline uint32_t hash32(uint32_t a, uint32_t b, uint32_t seed = 0) {
    return hash32(a * 0x9E3779B1U ^ hash32(b + 0x632BE5ABU * (seed + 1)));
}

// 0 .. 1 from a lattice point.
inline double hashUnit(int x, int y, uint32_t seed) {
    return hash32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) / 4294967295.0;
}

inline int wrapIndex(int i, int period) { return ((i % period) + period) % period; }

// Smooth value noise, 0 .. 1, repeating every periodX cells across and periodY down.
inline double valueNoise(double x, double y, int periodX, int periodY, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    const int x0 = wrapIndex(ix, periodX), x1 = wrapIndex(ix + 1, periodX);
    const int y0 = wrapIndex(iy, periodY), y1 = wrapIndex(iy + 1, periodY);
    const double a = hashUnit(x0, y0, seed), b = hashUnit(x1, y0, seed);
    const double c = hashUnit(x0, y1, seed), d = hashUnit(x1, y1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// A few octaves of value noise over a picture of width x height that wraps both ways;
// the coarsest octave has cellsX x cellsY cells across the picture, each next one twice
// as many.
inline double fractalNoise(double x, double y, int width, int height, int cellsX, int cellsY,
                           int octaves, uint32_t seed) {
    double sum = 0.0, amplitude = 1.0, total = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * valueNoise(x * cellsX / width, y * cellsY / height, cellsX, cellsY,
                                      seed + 17U * static_cast<uint32_t>(o));
        total += amplitude;
        amplitude *= 0.5;
        cellsX *= 2;
        cellsY *= 2;
    }
    return sum / total;
}

}  // namespace pictures
