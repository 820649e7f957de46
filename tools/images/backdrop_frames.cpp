// The backdrop loop: a low flight between a chequered floor and a ceiling of light
// panels, swaying and banking, fading into the dark at the horizon. In 46 frames the
// camera travels exactly one period of both patterns and its sway and bank come round,
// so frame 45 leads back into frame 0.
//
// The scene doubles each value and draws the turning name over it in the colours 56 to
// 192 of the same cyan ramp; the loop keeps out of those (values 28 to 96 here), so the
// name reads against it. What is lit (the near floor tiles and the ceiling's strips) is
// drawn bright, 97 and up; the rest, and whatever the fog has dimmed, dark, 27 and down.
#include <algorithm>
#include <cmath>

#include "images/pictures.h"
#include "images/vec3.h"

namespace pictures {
namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int W = BackdropWidth, H = BackdropHeight;
// Each backdrop pixel is shown as 2 x 2 display pixels, 1.2 times taller than wide.
constexpr double PixelAspect = 1.2;
constexpr double FloorDepth = 1.0;    // below the eye
constexpr double CeilingHeight = 1.7; // above the eye
constexpr double TilesPerLoop = 2.0;  // the chequer repeats every two tiles

double floorAt(double x, double z) {
    const long cell = static_cast<long>(std::floor(x)) + static_cast<long>(std::floor(z));
    const bool light = cell % 2 == 0;
    // A thin dark joint round every tile.
    const double fx = x - std::floor(x), fz = z - std::floor(z);
    const double joint = std::min(std::min(fx, 1.0 - fx), std::min(fz, 1.0 - fz));
    const double tile = light ? 0.44 : 0.09;
    return tile * smoothstep(0.0, 0.04, joint);
}

double ceilingAt(double x, double z) {
    // Panels two tiles wide and one deep; a lit strip runs down the middle of each.
    const double fx = x / 2.0 - std::floor(x / 2.0);
    const double fz = z - std::floor(z);
    const double strip = 1.0 - smoothstep(0.05, 0.09, std::abs(fx - 0.5));
    const double seam = std::min(std::min(fx, 1.0 - fx) * 2.0, std::min(fz, 1.0 - fz));
    const double panel = 0.12 * smoothstep(0.0, 0.05, seam);
    const double cross = 1.0 - smoothstep(0.02, 0.05, std::min(fz, 1.0 - fz));
    return std::max(panel + 0.55 * strip * (1.0 - cross), 0.0);
}

double sample(double sx, double sy, double camX, double camZ, double bank) {
    const double c = std::cos(bank), s = std::sin(bank);
    const double dx = c * sx - s * sy;
    const double dy = s * sx + c * sy;
    double t, value;
    if (dy < -1e-6) {
        t = FloorDepth / -dy;
        value = floorAt(camX + t * dx, camZ + t);
    } else if (dy > 1e-6) {
        t = CeilingHeight / dy;
        value = ceilingAt(camX + t * dx, camZ + t);
    } else {
        return 0.0;
    }
    // Fog by distance along the ground, and a faint glow where floor and ceiling meet.
    const double fog = std::exp(-0.085 * t);
    const double glow = 0.08 * std::exp(-std::abs(dy) * 25.0);
    return value * fog + glow;
}

constexpr double LitFrom = 0.25;   // brightness from which a pixel counts as lit
constexpr double DarkTop = 27.0;   // doubled: 54, below the name's darkest face
constexpr double LitBottom = 97.0; // doubled: 194, above its brightest

uint8_t backdropValue(double v) {
    if (v < LitFrom) return static_cast<uint8_t>(std::lrint(DarkTop * std::pow(v / LitFrom, 0.8)));
    const double lit = std::pow((v - LitFrom) / (1.0 - LitFrom), 0.8);
    return static_cast<uint8_t>(std::lrint(LitBottom + (127.0 - LitBottom) * lit));
}

}  // namespace

std::vector<uint8_t> drawBackdropFrame(int frame) {
    const double phase = 2.0 * Pi * frame / BackdropFrames;
    const double camZ = TilesPerLoop * frame / BackdropFrames;
    const double camX = 0.45 * std::sin(phase);
    const double bank = 0.16 * std::sin(phase + 0.9);

    constexpr int Samples = 4;  // per pixel and axis
    std::vector<uint8_t> pixels(static_cast<size_t>(W * H));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            double sum = 0.0;
            for (int j = 0; j < Samples; ++j) {
                for (int i = 0; i < Samples; ++i) {
                    const double px = x + (i + 0.5) / Samples;
                    const double py = y + (j + 0.5) / Samples;
                    const double sx = (px - W * 0.5) / (W * 0.5);
                    const double sy = -(py - H * 0.5) / (W * 0.5) * PixelAspect;
                    sum += sample(sx, sy, camX, camZ, bank);
                }
            }
            const double v = clamp01(sum / (Samples * Samples));
            pixels[static_cast<size_t>(y * W + x)] = backdropValue(v);
        }
    }
    return pixels;
}

}  // namespace pictures
