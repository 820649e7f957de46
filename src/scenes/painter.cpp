// The depth sort and the drawing of a mesh by the painter's method, shared by the figure,
// the wave grid and the logo.
#include "scenes/painter.h"

#include <cassert>
#include <utility>

#include "gfx/sine.h"
#include "gfx/triangle.h"

std::array<int8_t, DepthKeyCount> DepthKeys{};
std::array<uint16_t, DepthKeyCount> DrawOrder{};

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

// The projected mesh of the current call; nothing keeps it between calls.
std::array<int16_t, PaintMaxVertices> paintScreenX, paintScreenY, paintDepth;

template <typename Coord>
void paint(std::span<const std::array<Coord, 3>> vertices,
           std::span<const std::array<uint16_t, 3>> triangles, const MeshPose& pose,
           MeshColours colours, FrameBuffer& target) {
    assert(vertices.size() <= PaintMaxVertices);
    assert(!triangles.empty() && triangles.size() <= DepthKeyCount);

    for (size_t i = 0; i < vertices.size(); ++i) {
        const auto& v = vertices[i];
        int16_t x;
        rotateProject(v[0], static_cast<int16_t>(v[1] + pose.liftY), v[2], pose.angleX,
                      pose.angleY, pose.angleZ, pose.distance, x, paintScreenY[i],
                      paintDepth[i]);
        paintScreenX[i] = static_cast<int16_t>(x + pose.shiftX);
    }

    // Each caller says the range its keys keep to; all lie within -128..127, so the 8-bit
    // store never wraps.
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& c = triangles[t];
        DepthKeys[t] = static_cast<int8_t>((paintDepth[c[0]] + paintDepth[c[1]]) / 2);
        DrawOrder[t] = static_cast<uint16_t>(t);
    }
    sortDepthKeys(0, static_cast<int16_t>(triangles.size() - 1));

    // Back to front; the colour follows the place in the order, not the triangle.
    for (size_t p = 0; p < triangles.size(); ++p) {
        const auto& c = triangles[DrawOrder[p]];
        fillTriangle(paintScreenX[c[0]], paintScreenY[c[0]], paintScreenX[c[1]],
                     paintScreenY[c[1]], paintScreenX[c[2]], paintScreenY[c[2]],
                     static_cast<uint16_t>(colours.firstColour + p / colours.placesPerColour),
                     target);
    }
}

}  // namespace

void paintMesh(std::span<const std::array<int8_t, 3>> vertices,
               std::span<const std::array<uint16_t, 3>> triangles, const MeshPose& pose,
               MeshColours colours, FrameBuffer& target) {
    paint(vertices, triangles, pose, colours, target);
}

void paintMesh(std::span<const std::array<int16_t, 3>> vertices,
               std::span<const std::array<uint16_t, 3>> triangles, const MeshPose& pose,
               MeshColours colours, FrameBuffer& target) {
    paint(vertices, triangles, pose, colours, target);
}
