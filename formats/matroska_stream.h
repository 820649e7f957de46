// A Matroska stream for a reader on a pipe: one picture track of uncompressed bgr0 and one
// sound track of 16-bit little-endian PCM, written front to back and never gone back to.
// The segment's size is left unknown, so the stream can end anywhere; each block sits in
// a cluster of its own, whose timestamp is the block's time, whole, to the nanosecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace formats {

enum class MatroskaTrack : uint8_t { Video = 1, Audio = 2 };

struct MatroskaTracks {
    uint32_t pictureWidth, pictureHeight;  // bgr0: blue, green, red and a byte of 0 a pixel
    // How long a picture without a successor lasts; readers also report it as the rate.
    uint64_t pictureDurationNs;
    double sampleRateHz;
    uint8_t channels;  // interleaved, 16 bits each
};

// From the EBML header to the track list: what a reader takes before the first block.
std::vector<uint8_t> matroskaHeader(const MatroskaTracks& tracks);

// What goes before a block's payload of payloadBytes, for the given track and time (ns
// from the start), written over `out`. The payload follows as it is.
void matroskaBlockHeader(std::vector<uint8_t>& out, MatroskaTrack track, uint64_t timeNs, size_t payloadBytes);

}  // namespace formats
