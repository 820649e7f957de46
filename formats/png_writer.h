// Indexed-colour PNG pictures seen through a 6-bit colour table, as the display shows them:
// the capture host's refresh dumps and the asset tools' previews.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/palette.h"

namespace formats {

struct PngOptions {
    int scaleX = 1;             // each pixel repeated this often across
    int scaleY = 1;             // and this often down
    int compressionLevel = -1;  // zlib's: -1 its default, 1 the fastest
};

// Writes width x height palette indices, row-major, as an 8-bit indexed PNG whose colours
// are the 256 DAC entries (6-bit red, green, blue each) widened to 8 bits. False when the
// file cannot be written or the pixels do not fill the picture.
bool writeIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width,
                     int height, std::span<const uint8_t, 768> dac, const PngOptions& options = {});

// Writes width x height pixels of 8-bit red, green, blue, row-major, as a true-colour PNG
// (the menu's icons, resampled from the show's pictures). False as above.
bool writeRgbPng(const std::string& path, std::span<const uint8_t> rgb, int width, int height);

}  // namespace formats
