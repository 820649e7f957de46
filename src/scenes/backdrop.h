// The backdrop scene's steps and state, open to the tests; the show itself calls only
// backdropScene() (scenes.h).
//
// Buffers while the scene runs:
//   work[2]  the decoded 160 x 100 backdrop picture (cleared by every load)
//   work[1]  the frame being composed; the last one stays for the wave grid scene
//   work[4]  the loader's file buffer
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "assets/meshes.h"

constexpr uint16_t NameVertexCount = std::tuple_size_v<decltype(NameMeshType::vertices)>;
constexpr uint16_t NameFaceCount = std::tuple_size_v<decltype(NameMeshType::triangles)>;
constexpr uint16_t NameOrderEmpty = 64'000;  // no triangle number equals it
constexpr uint16_t BackdropImageCount = 46;

extern int16_t nameScale;
extern std::array<int16_t, NameVertexCount> nameScreenX;
extern std::array<int16_t, NameVertexCount> nameScreenY;
extern std::array<int16_t, NameVertexCount> nameKey;  // larger is farther away
extern std::array<uint16_t, NameFaceCount> NameOrder; // drawing order, farthest first

std::string backdropImageName(uint16_t frame);  // frame 1 .. 200
void doubleBackdrop();
void turnName(uint16_t frame);
int16_t nameFaceSum(uint16_t face);  // 16-bit sum of the face's three keys
void sortNameFaces();
uint8_t nameFaceColour(int16_t keySum);
void drawName();
