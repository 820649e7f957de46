// The capture host's files: the frame log, the PNG dumps and the WAV recording. Each
// writer owns its file; a failed write is kept as an error text for the entry point.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/capture.h"

namespace machine {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One tab-separated line per refresh.
class FrameLog {
public:
    explicit FrameLog(const std::string& path);  // throws HostError when it cannot be created
    void write(const Refresh& r);
    void finish();                                // throws HostError on a failed write
private:
    std::string path_;
    File file_;
};

// Each refresh A..B as DIR/NNNNN.png, 8-bit indexed with the colour table widened to 8 bits.
class PngDumper {
public:
    PngDumper(std::string dir, uint64_t first, uint64_t last);
    void write(const Refresh& r);  // throws HostError on a failed write
private:
    std::string dir_;
    uint64_t first_, last_;
};

// Writes one picture as an indexed PNG; false when the file cannot be written.
bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette6bit);

// 6-bit DAC component to 8 bits: (c << 2) | (c >> 4) spreads six bits over eight.
constexpr uint8_t widenDac(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

// 44,100 Hz 16-bit stereo PCM; the header's sizes are set at finish.
class WavWriter {
public:
    explicit WavWriter(const std::string& path);
    void write(const int16_t* frames, size_t frameCount);
    void finish();
    uint64_t frames() const { return frames_; }
private:
    std::string path_;
    File file_;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

}  // namespace machine
