#include "scenes/logo.h"

#include <cstdint>

#include "assets/meshes.h"
#include "gfx/toolkit.h"
#include "scenes/painter.h"

// Buffers: work[0] is the drawing surface of both steps; the screen gets copies of it. The
// flash leaves its silhouette in work[0] and on the screen for the credits.

namespace {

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

// Farthest first in colour 1, nearest last in 57; the keys stay within -74..74.
void drawLogo(FrameBuffer& target) {
    const MeshPose pose{.liftY = 0,
                        .angleX = static_cast<uint8_t>(-logoAngle),
                        .angleY = 0,
                        .angleZ = 0,
                        .distance = static_cast<uint16_t>(logoDistance - 10),
                        .shiftX = LogoShiftX};
    paintMesh(LogoMesh, pose, {1, LogoPlacesPerColour}, target);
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
