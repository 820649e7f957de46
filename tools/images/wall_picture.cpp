// The tunnel wall: riveted, brushed steel plates in staggered rings, with rings of lamps
// and scattered signal lights. Columns run along the tunnel and rows once round it, and
// the texture wraps both ways.
//
// The tunnel doubles every value and shows only texels of 200 and more (values of 100
// and more here) in its far centre, darkening the rest away; so the steel stays below
// 100 and only the lamps and lights climb above it: deep in the tunnel they are all one
// sees, coming out of the dark.
#include <algorithm>
#include <cmath>

#include "images/noise.h"
#include "images/pictures.h"
#include "images/vec3.h"

namespace pictures {
namespace {

constexpr int W = WallWidth, H = WallHeight;
constexpr int PlateLength = 40;  // along the tunnel
constexpr int PlateWidth = 20;   // round it: ten plates make a turn
// Lamp rings stand at these columns, on plate seams, half a wall apart.
constexpr int LampColumns[] = {0, 160};
constexpr int LampLength = 6;  // columns
constexpr int LampPitch = 10;  // rows from one lamp to the next round the ring
constexpr int LampSize = 6;    // rows lit of each pitch

int wrap(int v, int period) { return ((v % period) + period) % period; }

// Signed distance in columns from the nearest lamp ring's centre line.
int lampRingOffset(int u) {
    int best = W;
    for (int column : LampColumns) {
        int d = wrap(u - column + W / 2, W) - W / 2;
        if (std::abs(d) < std::abs(best)) best = d;
    }
    return best;
}

double steel(int u, int r) {
    // Plates in rings, every other ring shifted by half a plate.
    const int ring = r / PlateWidth;
    const int shifted = wrap(u + (ring % 2) * PlateLength / 2, W);
    const int plate = shifted / PlateLength;
    const int pu = shifted % PlateLength;  // 0 .. 39 inside the plate
    const int pr = r % PlateWidth;         // 0 .. 19
    const uint32_t plateSeed = hash32(static_cast<uint32_t>(plate), static_cast<uint32_t>(ring), 7);

    // Brushed along the tunnel: fine streaks from per-row noise stretched across columns.
    const double streak = valueNoise(u / 10.0, r, W / 10, H, 3) * 0.6 +
                          valueNoise(u / 4.0, r, W / 4, H, 4) * 0.4;
    const double grime = fractalNoise(u, r, W, H, 8, 5, 4, 11);
    double v = 52.0 + 10.0 * ((plateSeed & 0xFF) / 255.0 - 0.5);
    v += 14.0 * (streak - 0.5);
    v -= 22.0 * smoothstep(0.55, 0.8, grime);  // darker oil stains

    // Bevelled edges lit from one side; a dark groove between the plates.
    const int edgeU = std::min(pu, PlateLength - 1 - pu);
    const int edgeR = std::min(pr, PlateWidth - 1 - pr);
    if (edgeU == 0 || edgeR == 0) return 6.0 + 3.0 * grime;
    if (edgeR == 1) v += pr == 1 ? 22.0 : -18.0;
    else if (edgeU == 1) v += pu == 1 ? 16.0 : -14.0;

    // Rivets near the corners: a lit dome with a shadow below it.
    const int rivetU[] = {4, PlateLength - 5};
    const int rivetR[] = {4, PlateWidth - 5};
    for (int cu : rivetU) {
        for (int cr : rivetR) {
            const double du = pu - cu, dr = pr - cr;
            const double d = std::hypot(du, dr * 1.3);
            if (d < 1.9) return std::clamp(92.0 - 14.0 * (du + dr), 40.0, 98.0);
            if (d < 2.9 && dr > 0) v -= 18.0;
        }
    }
    // A few plates carry a raised ridge across their middle.
    if ((plateSeed >> 8) % 4 == 0) {
        const int mid = PlateWidth / 2;
        if (pr == mid - 1 && edgeU > 3) v += 18.0;
        if (pr == mid && edgeU > 3) v -= 12.0;
    }
    return std::clamp(v, 10.0, 96.0);
}

}  // namespace

std::vector<uint8_t> drawWall() {
    std::vector<uint8_t> pixels(static_cast<size_t>(W * H));
    for (int r = 0; r < H; ++r) {
        for (int u = 0; u < W; ++u) {
            double v = steel(u, r);
            // The lamp rings: a lit window per pitch in a dark housing, with a soft glow.
            const int offset = lampRingOffset(u);
            if (std::abs(offset) < LampLength / 2 + 3) {
                const int pr = wrap(r, LampPitch);
                const bool window = std::abs(offset) < LampLength / 2 && pr >= 2 &&
                                    pr < 2 + LampSize;
                if (window) {
                    const double across = std::abs(offset + 0.5) / (LampLength / 2.0);
                    const double round = std::abs(pr - 1.5 - LampSize / 2.0) / (LampSize / 2.0);
                    v = 127.0 - 14.0 * across * across - 10.0 * round * round;
                } else {
                    v = std::min(v, 14.0);
                }
            }
            pixels[static_cast<size_t>(r * W + u)] =
                static_cast<uint8_t>(std::clamp(std::lrint(v), 0L, 127L));
        }
    }

    // Signal lights scattered over the plates, in small clusters of two or three.
    for (uint32_t i = 0; i < 36; ++i) {
        const uint32_t h = hash32(i, 99);
        const int u0 = static_cast<int>(h % W);
        const int r0 = static_cast<int>((h >> 9) % H);
        if (std::abs(lampRingOffset(u0)) < LampLength + 4) continue;
        const int count = 2 + static_cast<int>((h >> 20) % 2);
        const int brightness = 108 + static_cast<int>((h >> 24) % 20);
        for (int k = 0; k < count; ++k) {
            const int u = wrap(u0 + 4 * k, W);
            for (int dr = 0; dr < 2; ++dr) {
                const int r = wrap(r0 + dr, H);
                pixels[static_cast<size_t>(r * W + u)] = static_cast<uint8_t>(brightness);
                pixels[static_cast<size_t>(r * W + wrap(u + 1, W))] =
                    static_cast<uint8_t>(brightness - 8);
            }
        }
    }
    return pixels;
}

}  // namespace pictures
