/*
 * Writes PNG files through libpng. writeIndexedPng turns the 6-bit colour table into a PNG palette
 * and repeats pixels to scale; writeRgbPng copies rows of 8-bit colour. Both check their sizes
 * before any file is opened, then hand writePng a callback that fills one reused row buffer at a
 * time.
 */
#include "png_writer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace formats {
namespace {

// One PNG of 8-bit samples, row by row: fillRow(y, row) fills row y, samplesPerPixel bytes a
// pixel; palette is the colour table of an indexed picture, empty for true colour.
template <typename FillRow>
bool writePng(const std::string& path, int width, int height, int samplesPerPixel,
              std::span<const png_color> palette, int compressionLevel, FillRow fillRow) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // Everything with a destructor is made before the stretch that libpng may longjmp out of.
    std::vector<png_byte> row(static_cast<size_t>(width) * static_cast<size_t>(samplesPerPixel));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns 0 on this first pass and nonzero when libpng longjmps back on an error, so
    // both a failed create and any later libpng error end here with false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, compressionLevel);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        fillRow(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // ferror is read before fclose, which flushes the last buffered bytes and can fail too; either
    // failure gives false.
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool writeIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width,
                     int height, std::span<const uint8_t, 768> dac, const PngOptions& options) {
    if (width <= 0 || height <= 0 || options.scaleX <= 0 || options.scaleY <= 0 ||
        pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    std::array<png_color, 256> entries{};
    // Each 6-bit component is widened as widenDac does, so 63 becomes 255 and 32 becomes 130.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {widenDac(dac[i * 3]), widenDac(dac[i * 3 + 1]), widenDac(dac[i * 3 + 2])};
    const int outWidth = width * options.scaleX;
    return writePng(path, outWidth, height * options.scaleY, 1, entries, options.compressionLevel,
                    [&](int y, png_byte* row) {
                        // Nearest-neighbour scaling: output row y reads source row y / scaleY and
                        // column x reads x / scaleX, so with scales 2 and 3 output pixel (5, 7)
                        // comes from source pixel (2, 2).
                        const uint8_t* source = pixels.data() + static_cast<size_t>(y / options.scaleY) * width;
                        for (int x = 0; x < outWidth; ++x) row[x] = source[x / options.scaleX];
                    });
}

bool writeRgbPng(const std::string& path, std::span<const uint8_t> rgb, int width, int height) {
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // An empty palette selects true colour, -1 keeps zlib's default level, and each row is copied
    // as its 3 × width bytes stand.
    return writePng(path, width, height, 3, {}, -1, [&](int y, png_byte* row) {
        std::copy_n(rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes, row);
    });
}

}  // namespace formats
