#include "scenes/logo.h"

#include <array>
#include <cstdint>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "gfx/triangle.h"
#include "scenes/figure.h"

// Buffers: work[0] is the drawing surface of both steps; the screen gets copies of it. The
// flash leaves its silhouette in work[0] and on the screen for the credits.

namespace {

constexpr size_t LogoVertices = LogoMesh.vertices.size();
constexpr size_t LogoTriangles = LogoMesh.triangles.size();
constexpr uint16_t LogoStartDistance = 5000;
constexpr uint16_t LogoEndDistance = 140;  // the zoom stops once it has come this near
constexpr uint8_t LogoStartAngle = 142;
constexpr uint8_t LogoAngleStep = 7;
constexpr int16_t LogoShiftX = 5;  // the whole logo sits 5 pixels right of the centre
constexpr uint8_t LogoPlacesPerColour = 5;
constexpr uint8_t FlashColour = 15;
constexpr uint8_t FlashSteps = 64;

uint8_t logoAngle;
uint16_t logoDistance;
std::array<int16_t, LogoVertices> logoScreenX;
std::array<int16_t, LogoVertices> logoScreenY;
std::array<int16_t, LogoVertices> logoDepth;

void drawLogo(FrameBuffer& target) {
    const auto angleX = static_cast<uint8_t>(-logoAngle);
    const auto distance = static_cast<uint16_t>(logoDistance - 10);
    for (size_t v = 0; v < LogoVertices; ++v) {
        const auto& p = LogoMesh.vertices[v];
        rotateProject(p[0], p[1], p[2], angleX, 0, 0, distance, logoScreenX[v], logoScreenY[v],
                      logoDepth[v]);
    }
    // Only the first two corners make the key; the keys stay within -74..74, so the 8-bit
    // store never wraps.
    for (size_t t = 0; t < LogoTriangles; ++t) {
        const auto& c = LogoMesh.triangles[t];
        DepthKeys[t] = static_cast<int8_t>((logoDepth[c[0]] + logoDepth[c[1]]) / 2);
        DrawOrder[t] = static_cast<uint16_t>(t);
    }
    sortDepthKeys(0, static_cast<int16_t>(LogoTriangles - 1));
    // The colour follows the place in the drawing order: farthest first in 1, nearest last
    // in 57.
    for (size_t k = 0; k < LogoTriangles; ++k) {
        const auto& c = LogoMesh.triangles[DrawOrder[k]];
        fillTriangle(static_cast<int16_t>(logoScreenX[c[0]] + LogoShiftX), logoScreenY[c[0]],
                     static_cast<int16_t>(logoScreenX[c[1]] + LogoShiftX), logoScreenY[c[1]],
                     static_cast<int16_t>(logoScreenX[c[2]] + LogoShiftX), logoScreenY[c[2]],
                     static_cast<uint16_t>(k / LogoPlacesPerColour + 1), target);
    }
}

}  // namespace

void logoZoom() {
    for (uint8_t i = 1; i <= 63; ++i)
        setPaletteEntry(i, static_cast<uint8_t>(i >> 1), i, static_cast<uint8_t>(i >> 1));

    logoAngle = LogoStartAngle;
    logoDistance = LogoStartDistance;
    // Each frame comes a 32nd of the way nearer: 4844, 4693, ... 141, 137, 117 frames in all.
    do {
        fillBuffer(*work[0], 0);
        logoAngle = static_cast<uint8_t>(logoAngle + LogoAngleStep);
        logoDistance = static_cast<uint16_t>(logoDistance - (logoDistance >> 5));
        drawLogo(*work[0]);
        copyBuffer(Screen, *work[0]);
        waitTick();
    } while (logoDistance > LogoEndDistance);
}

void logoFlash() {
    FrameBuffer& logo = *work[0];
    for (int16_t x = 0; x < ScreenWidth; ++x)
        for (int16_t y = 0; y < ScreenHeight; ++y)
            if (getPixel(x, y, logo) != 0) putPixel(x, y, FlashColour, logo);
    copyBuffer(Screen, logo);

    for (uint8_t i = 0; i <= FlashColour; ++i) setPaletteEntry(i, 63, 63, 63);
    // The background steps back to black one refresh at a time; the silhouette stays white.
    for (uint8_t i = 0; i < FlashSteps; ++i) {
        waitRetrace();
        const auto level = static_cast<uint8_t>(63 - i);
        setPaletteEntry(0, level, level, level);
    }
    for (uint8_t i = 0; i <= FlashColour; ++i) {
        const auto grey = static_cast<uint8_t>(4 * i);
        setPaletteEntry(i, grey, grey, grey);
    }
}
