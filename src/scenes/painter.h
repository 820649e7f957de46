// The painter's method every mesh scene draws with: each triangle gets a depth key, the
// keys are sorted, and the triangles are filled from the farthest to the nearest, each in
// a colour taken from its place in that order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "assets/meshes.h"
#include "gfx/toolkit.h"

inline constexpr size_t DepthKeyCount = 1001;
inline constexpr size_t PaintMaxVertices = 466;  // the figure, the largest mesh

// Shared by every user of the sort and rewritten before each sort; only the range being
// sorted means anything. DrawOrder[p] is the triangle at place p of the sorted order.
extern std::array<int8_t, DepthKeyCount> DepthKeys;
extern std::array<uint16_t, DepthKeyCount> DrawOrder;

void sortDepthKeys(int16_t first, int16_t last);

// Where a mesh stands in one frame: each vertex's y moved by liftY before the turn, then
// rotateProject with these angles and distance; the projected picture moved shiftX
// columns to the right.
struct MeshPose {
    int16_t liftY;
    uint8_t angleX, angleY, angleZ;
    uint16_t distance;
    int16_t shiftX;
};

// Place p of the drawing order is filled in firstColour + p / placesPerColour.
struct MeshColours {
    uint16_t firstColour;
    uint16_t placesPerColour;
};

// Projects every vertex, keys each triangle by the mean depth of its first two corners (the
// third is left out), sorts the keys and fills the triangles back to front into target.
// Leaves DepthKeys and DrawOrder sorted over the mesh's triangles.
void paintMesh(std::span<const std::array<int8_t, 3>> vertices,
               std::span<const std::array<uint16_t, 3>> triangles, const MeshPose& pose,
               MeshColours colours, FrameBuffer& target);
void paintMesh(std::span<const std::array<int16_t, 3>> vertices,
               std::span<const std::array<uint16_t, 3>> triangles, const MeshPose& pose,
               MeshColours colours, FrameBuffer& target);

template <typename Coord, size_t VertexCount, size_t TriangleCount>
void paintMesh(const Mesh<Coord, VertexCount, TriangleCount>& mesh, const MeshPose& pose,
               MeshColours colours, FrameBuffer& target) {
    static_assert(VertexCount <= PaintMaxVertices && TriangleCount <= DepthKeyCount);
    static_assert(TriangleCount > 0);
    paintMesh(mesh.vertices, mesh.triangles, pose, colours, target);
}
