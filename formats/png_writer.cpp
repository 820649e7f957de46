#include "png_writer.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <vector>

namespace formats {

bool writeIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width,
                     int height, std::span<const uint8_t, 768> dac, const PngOptions& options) {
    if (width <= 0 || height <= 0 || options.scaleX <= 0 || options.scaleY <= 0 ||
        pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const int outWidth = width * options.scaleX;
    const int outHeight = height * options.scaleY;
    // Everything with a destructor is made before the stretch that libpng may longjmp out of.
    std::vector<png_byte> row(static_cast<size_t>(outWidth));
    std::array<png_color, 256> entries{};
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {widenDac(dac[i * 3]), widenDac(dac[i * 3 + 1]), widenDac(dac[i * 3 + 2])};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, options.compressionLevel);
    png_set_IHDR(png, info, static_cast<png_uint_32>(outWidth), static_cast<png_uint_32>(outHeight),
                 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    png_write_info(png, info);
    for (int y = 0; y < outHeight; ++y) {
        const uint8_t* source = pixels.data() + static_cast<size_t>(y / options.scaleY) * width;
        for (int x = 0; x < outWidth; ++x) row[static_cast<size_t>(x)] = source[x / options.scaleX];
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

}  // namespace formats
