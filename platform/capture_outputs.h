// The capture host's files: the frame log, the PNG dumps and the WAV recording. Each
// writer owns its file; a failed write is kept as an error text for the entry point.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "formats/png_writer.h"
#include "formats/wav_writer.h"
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

// The sound card's output at its own rate, 16-bit stereo PCM.
class WavWriter {
public:
    explicit WavWriter(const std::string& path);  // throws HostError when it cannot be created
    void write(const int16_t* frames, size_t frameCount) { wav_.write(frames, frameCount); }
    void finish();                                // throws HostError on a failed write
    uint64_t frames() const { return wav_.frames(); }
private:
    std::string path_;
    formats::WavWriter wav_;
};

}  // namespace machine
