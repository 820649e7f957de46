// The spinning figure of the title scene, drawn by the painter's method.
#include "scenes/figure.h"

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "scenes/painter.h"

namespace {

constexpr uint8_t FigureSpinStep = 6;
constexpr uint8_t FigureAngleY = 63;       // a quarter turn: the figure's height lies across
constexpr int16_t FigureOffsetY = 100;     // off the axis, so the figure circles the centre
constexpr uint16_t FigureDistance = 120;
constexpr uint8_t FigureFirstColour = 129; // 129..153 by place

// Kept from call to call; any start gives the same motion from another orientation.
uint8_t spinAngle = 0;

}  // namespace

void renderFigure() {
    FrameBuffer& target = *work[3];
    fillBuffer(target, 0);

    spinAngle = static_cast<uint8_t>(spinAngle + FigureSpinStep);
    const uint8_t t = spinAngle;
    const int16_t s = sinLookup(t);
    // s / 10 bobs the figure, s / 4 wobbles its tilt. Its keys stay within -62..91.
    const MeshPose pose{.liftY = static_cast<int16_t>(s / 10 - FigureOffsetY),
                        .angleX = static_cast<uint8_t>(t + 20 + s / 4),
                        .angleY = FigureAngleY,
                        .angleZ = static_cast<uint8_t>(192 - t),
                        .distance = FigureDistance,
                        .shiftX = 0};
    paintMesh(FigureMesh, pose, {FigureFirstColour, FigurePlacesPerColour}, target);
}
