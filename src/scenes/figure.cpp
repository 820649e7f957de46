// The spinning figure of the title scene, drawn by the painter's method, and the depth sort
// that every mesh scene shares.
#include "scenes/figure.h"

#include <utility>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "gfx/triangle.h"

std::array<int8_t, 1001> DepthKeys{};
std::array<uint16_t, 1001> DrawOrder{};

void sortDepthKeys(int16_t first, int16_t last) {
    // Middle pivot by value; keys equal to it stop both scans and are exchanged, so the
    // order of equal keys is whatever these exchanges make of the starting order. The
    // drawing order of equal keys depends on it: keep the exchanges exactly.
    int16_t i = first, j = last;
    const int16_t pivot = DepthKeys[static_cast<size_t>((first + last) / 2)];
    do {
        while (DepthKeys[static_cast<size_t>(i)] < pivot) ++i;
        while (pivot < DepthKeys[static_cast<size_t>(j)]) --j;
        if (i <= j) {
            std::swap(DepthKeys[static_cast<size_t>(i)], DepthKeys[static_cast<size_t>(j)]);
            std::swap(DrawOrder[static_cast<size_t>(i)], DrawOrder[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (first < j) sortDepthKeys(first, j);
    if (i < last) sortDepthKeys(i, last);
}

namespace {

constexpr size_t FigureVertices = FigureMesh.vertices.size();
constexpr size_t FigureTriangles = FigureMesh.triangles.size();

constexpr uint8_t FigureSpinStep = 6;
constexpr uint8_t FigureAngleY = 63;       // a quarter turn: the figure's height lies across
constexpr int16_t FigureOffsetY = 100;     // off the axis, so the figure circles the centre
constexpr uint16_t FigureDistance = 120;
constexpr uint8_t FigureFirstColour = 129; // one colour per 31 places of the drawing order
constexpr int FigurePlacesPerColour = 31;

// Kept from call to call; any start gives the same motion from another orientation.
uint8_t spinAngle = 0;

std::array<int16_t, FigureVertices> figureScreenX, figureScreenY, figureDepth;

}  // namespace

void renderFigure() {
    FrameBuffer& target = *work[3];
    fillBuffer(target, 0);

    spinAngle = static_cast<uint8_t>(spinAngle + FigureSpinStep);
    const uint8_t t = spinAngle;
    const int16_t s = sinLookup(t);
    // s / 10 bobs the figure, s / 4 wobbles its tilt.
    const auto angleX = static_cast<uint8_t>(t + 20 + s / 4);
    const auto angleZ = static_cast<uint8_t>(192 - t);
    const auto bob = static_cast<int16_t>(s / 10 - FigureOffsetY);

    for (size_t i = 0; i < FigureVertices; ++i) {
        const auto& v = FigureMesh.vertices[i];
        rotateProject(v[0], static_cast<int16_t>(v[1] + bob), v[2], angleX, FigureAngleY,
                      angleZ, FigureDistance, figureScreenX[i], figureScreenY[i],
                      figureDepth[i]);
    }

    // Only the first two corners enter the key; for this mesh it stays in -62..91.
    for (size_t j = 0; j < FigureTriangles; ++j) {
        const auto& f = FigureMesh.triangles[j];
        DepthKeys[j] = static_cast<int8_t>((figureDepth[f[0]] + figureDepth[f[1]]) / 2);
        DrawOrder[j] = static_cast<uint16_t>(j);
    }
    sortDepthKeys(0, static_cast<int16_t>(FigureTriangles - 1));

    // Back to front; the colour follows the place in the order, not the triangle.
    for (size_t p = 0; p < FigureTriangles; ++p) {
        const auto& f = FigureMesh.triangles[DrawOrder[p]];
        const auto colour = static_cast<uint16_t>(FigureFirstColour + p / FigurePlacesPerColour);
        fillTriangle(figureScreenX[f[0]], figureScreenY[f[0]], figureScreenX[f[1]],
                     figureScreenY[f[1]], figureScreenX[f[2]], figureScreenY[f[2]], colour,
                     target);
    }
}
