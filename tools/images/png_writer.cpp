/*
 * Converts an image of palette indices into an indexed-colour PNG with libpng. It opens the file,
 * sets up libpng with a setjmp error path, widens the 6-bit colour table into a 256-entry palette,
 * then writes each row with source pixels repeated scaleX times across and scaleY times down.
 */
#include "images/png_writer.h"

#include <png.h>

#include <cstdio>

namespace pictures {

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
              const DacTable& colours, int scaleX, int scaleY) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const int outWidth = width * scaleX;
    const int outHeight = height * scaleY;
    // Everything with a destructor lives outside the stretch that libpng may longjmp out of.
    std::vector<png_byte> row(static_cast<size_t>(outWidth));
    std::array<png_color, 256> entries{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // When libpng reports an error later, setjmp returns here a second time, so this branch cleans
    // up after both failed setup and failed writing.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(outWidth), static_cast<png_uint_32>(outHeight),
                 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The DAC keeps 6 bits; (c << 2) | (c >> 4) spreads them over 8.
        auto widen = [](uint8_t c) { return static_cast<png_byte>((c << 2) | (c >> 4)); };
        entries[i] = {widen(colours[i][0]), widen(colours[i][1]), widen(colours[i][2])};
    }
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    png_write_info(png, info);
    for (int y = 0; y < outHeight; ++y) {
        // With scaleY 2, output rows 4 and 5 both read source row 2.
        const uint8_t* source = pixels.data() + static_cast<size_t>(y / scaleY) * width;
        for (int x = 0; x < outWidth; ++x) row[static_cast<size_t>(x)] = source[x / scaleX];
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The file stays open until here; a failed close or flush makes the result false.
    return std::fclose(file) == 0;
}

}  // namespace pictures
