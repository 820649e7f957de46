// The show's built-in 3D objects and the ring tables of the wave grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

template <typename Coord, size_t VertexCount, size_t TriangleCount>
struct Mesh {
    std::array<std::array<Coord, 3>, VertexCount> vertices;       // x, y, z
    std::array<std::array<uint16_t, 3>, TriangleCount> triangles; // vertex numbers
};

using FigureMeshType = Mesh<int8_t, 466, 752>;
using LogoMeshType = Mesh<int16_t, 144, 284>;
using NameMeshType = Mesh<int16_t, 244, 456>;

extern const FigureMeshType FigureMesh;
extern const LogoMeshType LogoMesh;
extern const NameMeshType NameMesh;
extern const std::array<std::array<int16_t, 2>, 40> RingProfile;  // x, y
extern const std::array<std::array<uint8_t, 3>, 40> RingFaces;    // point numbers
