/*
 * Writes a WAV file in one pass. The constructor reserves 44 zero bytes and write appends
 * interleaved frames while counting them. finish then seeks back, fills in the header from that
 * count and closes the file.
 */
#include "wav_writer.h"

#include <cstring>

namespace formats {
namespace {

constexpr size_t HeaderBytes = 44;
constexpr uint32_t BytesPerFrame = 4;  // two 16-bit channels

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

WavWriter::WavWriter(const std::string& path, uint32_t rateHz)
    : file_(std::fopen(path.c_str(), "wb")), rateHz_(rateHz) {
    if (!file_) return;
    const uint8_t header[HeaderBytes] = {};  // written for real at finish
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

void WavWriter::write(const int16_t* frames, size_t frameCount) {
    if (failed_ || !file_) return;
    // WAV is little-endian, like every host this builds on.
    if (std::fwrite(frames, BytesPerFrame, frameCount, file_) != frameCount) failed_ = true;
    frames_ += frameCount;
}

bool WavWriter::finish() {
    if (!file_) return false;
    const uint64_t dataBytes = frames_ * BytesPerFrame;
    // The RIFF size is dataBytes + 36 and must fit 32 bits, which at 44,100 Hz (176,400 bytes a
    // second) allows about 6.8 hours.
    if (dataBytes > UINT32_MAX - (HeaderBytes - 8)) failed_ = true;
    uint8_t h[HeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(HeaderBytes - 8 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 2);
    put32(h + 24, rateHz_);
    // Byte rate and block align both follow from the fixed 4-byte stereo frame.
    put32(h + 28, rateHz_ * BytesPerFrame);
    put16(h + 32, BytesPerFrame);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(dataBytes));
    // Clearing file_ first keeps the destructor from closing the stream again and makes a second
    // finish return false.
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, f) != sizeof h) failed_ = true;
    if (std::ferror(f)) failed_ = true;
    if (std::fclose(f) != 0) failed_ = true;
    return !failed_;
}

bool writeWav(const std::string& path, uint32_t rateHz, std::span<const int16_t> samples) {
    WavWriter wav(path, rateHz);
    // Two samples make a frame, so an odd last sample is not written.
    wav.write(samples.data(), samples.size() / 2);
    return wav.finish();
}

}  // namespace formats
