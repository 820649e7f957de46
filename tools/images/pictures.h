// The show's pictures, drawn from code. Each returns its pixels top row first.
#pragma once

#include <cstdint>
#include <vector>

#include "images/kwi_encoder.h"

namespace pictures {

// The still picture under the lens: grey levels 1 .. 31, 0 where the plasma shows through.
inline constexpr int IndvalWidth = 168;
inline constexpr int IndvalHeight = 189;
std::vector<uint8_t> drawIndval();

// The tunnel wall, 0 .. 127; it wraps both ways (columns run along the tunnel, rows
// once round it).
inline constexpr int WallWidth = 320;
inline constexpr int WallHeight = 200;
std::vector<uint8_t> drawWall();

// The backdrop loop, 0 .. 127; frame 45 leads back into frame 0.
inline constexpr int BackdropWidth = 160;
inline constexpr int BackdropHeight = 100;
inline constexpr int BackdropFrames = 46;
std::vector<uint8_t> drawBackdropFrame(int frame);

}  // namespace pictures
