// An indexed PNG read back through libpng, for the tests of the writers that make them.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct IndexedPng {
    uint32_t width = 0, height = 0, colourCount = 0;
    std::vector<uint8_t> pixels;   // an index a pixel, row by row
    std::vector<uint8_t> colours;  // red, green, blue an entry, 8 bits each
};

// False when libpng cannot read the file as a picture with a colour table.
inline bool readIndexedPng(const std::string& path, IndexedPng& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    out.colours.resize(PNG_IMAGE_COLORMAP_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, out.colours.data())) return false;
    out.width = image.width;
    out.height = image.height;
    out.colourCount = image.colormap_entries;
    return true;
}

}  // namespace testing_support
