// Indexed-colour PNG previews of the pictures, seen through a 6-bit colour table as the
// display would show them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

// 256 entries of 6-bit red, green, blue, as the display's colour table holds them.
using DacTable = std::array<std::array<uint8_t, 3>, 256>;

// Writes width x height palette indices, each pixel repeated scaleX times across and
// scaleY times down. False when the file cannot be written.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
              const DacTable& colours, int scaleX = 1, int scaleY = 1);

}  // namespace pictures
