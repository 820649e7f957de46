#include "scenes/wavegrid.h"

#include <array>
#include <cstdint>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/triangle.h"
#include "scenes/figure.h"
#include "scenes/painter.h"

// Buffers: work[1] takes the rings (on the first frame over the backdrop's last picture,
// which is not cleared first), work[0] the zoomed, smoothed picture with the figure on top;
// work[0] is what is shown.

namespace {

constexpr int GridRows = 10;
constexpr int GridPoints = 40;  // RingProfile points, one ring per row
constexpr uint16_t GridFrames = 363;
constexpr uint16_t GridFadeAfter = 300;  // frames 301..363 fade, 63 steps from 63 to 0
constexpr int16_t RingNearest = 80;
constexpr int16_t RingFarthest = 1000;
constexpr int16_t RingStep = 10;
constexpr uint8_t FigureColourBase = 64;  // the warm ramp, 64..88 by place

// All columns of a row move alike, so a row has one distance; it is kept per ring point
// because the projection reads it point by point.
int16_t ringDistance[GridRows][GridPoints];
int16_t ringWaveY[GridRows][GridPoints];
int16_t ringScreenX[GridRows][GridPoints];
int16_t ringScreenY[GridRows][GridPoints];
uint8_t gridPhaseA;  // the figure's bobbing in and out
uint8_t gridPhaseB;  // the rings' twist and the figure's roll
uint8_t gridPhaseC;  // the figure's wobble
uint16_t figureDistance;
uint16_t fadeOffset;  // grows during the fade and sends the figure into the distance
bool gridFading;
uint16_t gridFrame;

void setUpRings() {
    for (int r = 0; r < GridRows; ++r)
        for (int c = 0; c < GridPoints; ++c)
            ringDistance[r][c] = static_cast<int16_t>(100 * (r + 1));
}

// The wave is read from the distances before this frame's move.
void waveRings() {
    for (int r = 0; r < GridRows; ++r)
        for (int c = 0; c < GridPoints; ++c)
            ringWaveY[r][c] = static_cast<int16_t>(
                sinLookup(static_cast<uint8_t>(ringDistance[r][c])) / 10 + RingProfile[c][1]);
}

// A ring that has come as near as 80 jumps back to the far end. The new distance sets both
// the size and the twist.
void moveAndProjectRings() {
    for (int r = 0; r < GridRows; ++r)
        for (int c = 0; c < GridPoints; ++c) {
            int16_t& distance = ringDistance[r][c];
            distance =
                distance > RingNearest ? static_cast<int16_t>(distance - RingStep) : RingFarthest;
            const auto twist = static_cast<uint8_t>(
                sinLookup(static_cast<uint8_t>(distance + gridPhaseB + RingStep * r)) / 4);
            int16_t depth;
            rotateProject(RingProfile[c][0], ringWaveY[r][c], 0, 0, 0, twist,
                          static_cast<uint16_t>(distance), ringScreenX[r][c], ringScreenY[r][c],
                          depth);
        }
}

// Farthest row first; no two rows ever share a distance. Nearer rows are brighter: 0 at
// 1000, 57 at 80.
void drawRings(FrameBuffer& target) {
    std::array<int, GridRows> order{};
    for (int r = 0; r < GridRows; ++r) {
        int p = r;
        for (; p > 0 && ringDistance[order[p - 1]][0] < ringDistance[r][0]; --p)
            order[p] = order[p - 1];
        order[p] = r;
    }
    for (int rr : order)
        for (const auto& face : RingFaces) {
            const uint8_t p = face[0], q = face[1], s = face[2];
            fillTriangle(ringScreenX[rr][p], ringScreenY[rr][p], ringScreenX[rr][q],
                         ringScreenY[rr][q], ringScreenX[rr][s], ringScreenY[rr][s],
                         static_cast<uint16_t>((RingFarthest - ringDistance[rr][s]) / 16), target);
        }
}

// Off the axis by 40 and rolling with the rings' twist; its keys stay within -63..64.
void drawFigure(FrameBuffer& target) {
    const MeshPose pose{.liftY = -40,
                        .angleX = static_cast<uint8_t>(
                            sinLookup(static_cast<uint8_t>(3 * gridPhaseC + gridPhaseB)) / 20 + 245),
                        .angleY = 127,
                        .angleZ = gridPhaseB,
                        .distance = figureDistance,
                        .shiftX = 0};
    paintMesh(FigureMesh, pose, {FigureColourBase, FigurePlacesPerColour}, target);
}

// One step down for every component above 0, all 256 entries.
void fadePalette() {
    for (int i = 0; i < 256; ++i) {
        const auto index = static_cast<uint8_t>(i);
        uint8_t red, green, blue;
        getPaletteEntry(index, red, green, blue);
        if (red > 0) --red;
        if (green > 0) --green;
        if (blue > 0) --blue;
        setPaletteEntry(index, red, green, blue);
    }
}

}  // namespace

void zoomQuarter(FrameBuffer& dst, const FrameBuffer& src) {
    uint16_t o = 0;
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            dst[o++] = src[static_cast<uint16_t>((50 + y / 2) * ScreenWidth + 80 + x / 2)];
}

void waveGridScene() {
    setUpRings();
    gridPhaseA = gridPhaseB = gridPhaseC = 0;
    fadeOffset = 0;
    gridFading = false;
    gridFrame = 0;

    while (gridFrame < GridFrames) {
        ++gridFrame;
        gridPhaseB = static_cast<uint8_t>(gridPhaseB + 4);
        gridPhaseC = static_cast<uint8_t>(gridPhaseC + 3);
        gridPhaseA = static_cast<uint8_t>(gridPhaseA + 2);
        figureDistance = static_cast<uint16_t>(fadeOffset + sinLookup(gridPhaseA) / 5 + 120);

        waveRings();
        moveAndProjectRings();
        drawRings(*work[1]);

        zoomQuarter(*work[0], *work[1]);
        burnFilter(*work[0]);
        drawFigure(*work[0]);

        waitRetrace();
        copyBuffer(Screen, *work[0]);
        fillBuffer(*work[0], 0);
        fillBuffer(*work[1], 0);

        if (gridFrame > GridFadeAfter) gridFading = true;
        if (gridFading) {
            fadeOffset = static_cast<uint16_t>(fadeOffset + figureDistance / 10);
            fadePalette();
        }
    }
}
