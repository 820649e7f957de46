#include "platform/capture_outputs.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host.h"

namespace machine {
namespace {

std::string reason() { return std::strerror(errno); }

uint32_t crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

}  // namespace

FrameLog::FrameLog(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw HostError("cannot write the frame log " + path + ": " + reason());
    std::fputs("refresh\tcycles\tscreen_crc32\tpalette_crc32\tscene\n", file_.get());
}

void FrameLog::write(const Refresh& r) {
    std::fprintf(file_.get(), "%llu\t%llu\t%08x\t%08x\t%s\n", static_cast<unsigned long long>(r.number),
                 static_cast<unsigned long long>(r.cycles), crc(r.screen.data(), r.screen.size()),
                 crc(r.palette.data(), r.palette.size()), r.scene);
}

void FrameLog::finish() {
    std::FILE* f = file_.release();
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) throw HostError("cannot write the frame log " + path_ + ": " + reason());
}

bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette6bit) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, 1);  // dumps are many and read back at once: speed first
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {widenDac(palette6bit[i * 3]), widenDac(palette6bit[i * 3 + 1]),
                      widenDac(palette6bit[i * 3 + 2])};
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::FILE* f = file.release();
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

PngDumper::PngDumper(std::string dir, uint64_t first, uint64_t last)
    : dir_(std::move(dir)), first_(first), last_(last) {}

void PngDumper::write(const Refresh& r) {
    if (r.number < first_ || r.number > last_) return;
    char name[32];
    std::snprintf(name, sizeof name, "/%05llu.png", static_cast<unsigned long long>(r.number));
    const std::string path = dir_ + name;
    if (!writeIndexedPng(path, r.screen.data(), 320, 200, r.palette.data()))
        throw HostError("cannot write " + path + ": " + reason());
}

WavWriter::WavWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw HostError("cannot write the sound file " + path + ": " + reason());
    const uint8_t header[44] = {};
    std::fwrite(header, 1, sizeof header, file_.get());  // written for real at finish
}

void WavWriter::write(const int16_t* frames, size_t frameCount) {
    if (failed_ || !file_) return;
    // WAV is little-endian, like every host this builds on.
    if (std::fwrite(frames, sizeof(int16_t) * 2, frameCount, file_.get()) != frameCount) failed_ = true;
    frames_ += frameCount;
}

void WavWriter::finish() {
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [](uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    const uint32_t dataBytes = static_cast<uint32_t>(frames_ * 4);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 2);
    put32(h + 24, AudioRateHz);
    put32(h + 28, AudioRateHz * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    std::FILE* f = file_.release();
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, f) != sizeof h) failed_ = true;
    if (std::ferror(f)) failed_ = true;
    if (std::fclose(f) != 0) failed_ = true;
    if (failed_) throw HostError("cannot write the sound file " + path_ + ": " + reason());
}

}  // namespace machine
