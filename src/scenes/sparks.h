// The sparks, plasma and lens scene's steps and state, open to the tests in a namespace of
// their own (its random() must not meet the C library's); the show itself calls only
// sparksPlasmaLensScene() (scenes.h).
//
// Buffers while the scene runs:
//   work[1]  picture layer: black, the placed "indval" picture, plasma in the free area
//   work[3]  spark layer: brightness 0..255
//   work[4]  on entry the decoded "indval" picture; from the first frame the composed sparks
//   work[0]  the lens frame, a copy of work[1] with the lens drawn into it
#pragma once

#include <array>
#include <cstdint>

#include "gfx/toolkit.h"

namespace sparks {

// The program's only random numbers: a 32-bit linear congruential state, 0 when the program
// starts and set to 3 by the scene, so the sparks are the same on every run.
extern uint32_t randSeed;
uint16_t random(uint16_t n);  // 0 .. n - 1

// 80 x 80 lens disc, row-major: 1 at the centre, rising to 24 at the rim, 0 outside.
extern std::array<uint8_t, 80 * 80> LensTable;
extern std::array<uint8_t, 256> PlasmaWave;  // sine + 127: 1..253
extern std::array<uint8_t, 256> LensPath;    // the lens's top row by phase: 7..203

extern uint16_t plasmaFrame;  // 1 .. 964 during the frame loop
extern uint8_t plasmaPhase;
extern uint8_t lensPhase;
extern uint16_t lensX;        // the lens covers screen columns lensX - 80 .. lensX - 2
extern int16_t lensY;
extern bool lensMovingLeft;

void buildLensTable();
void buildPlasmaWave();
void buildLensPath();
void placeImage();
void drawPlasma();
void plotSpark();
void sparkFrame();
void blurSparks();
void composeSparks();
void drawLens();
void fadePaletteStep();
void presentLowered(const FrameBuffer& source);

}  // namespace sparks
