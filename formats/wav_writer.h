// 16-bit stereo PCM WAV files: the capture host's sound recording and the music tool's
// rendering of the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace formats {

// Writes the sound as it comes; the header's sizes are filled in by finish. A file not
// finished is closed by the destructor with a header that claims no sound.
class WavWriter {
public:
    WavWriter(const std::string& path, uint32_t rateHz);  // isOpen() says if it was created
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    void write(const int16_t* frames, size_t frameCount);  // interleaved left, right
    bool finish();  // false when a write failed or the sound outgrew the header's 32 bits

private:
    std::FILE* file_;
    uint32_t rateHz_;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

// The whole sound at once: interleaved left, right samples.
bool writeWav(const std::string& path, uint32_t rateHz, std::span<const int16_t> samples);

}  // namespace formats
