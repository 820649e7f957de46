// The show's image files: a 128-entry colour table of 8-bit intensities, then a stream
// of tokens (a byte below 128 is one pixel; 128 + n, v is a run of n pixels of v).
//
//   file offset 0     colour slots 0..127, red, green, blue
//   file offset 384   pixel stream, row-major, no width or height recorded
//
// The file lands in work[4] one byte in (file byte k at offset k + 1), so the stream
// starts at offset 385. Every position into a buffer is 16-bit and wraps inside it.
#include "assets/image.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace {

constexpr uint16_t ColourTableOffset = 1;
constexpr uint16_t PixelStreamOffset = 1 + 128 * 3;
// The file is read from offset 1, so 65,535 bytes fill the buffer to its last byte.
constexpr size_t MaxFileBytes = 65'535;
// One lap of the buffer: a stream that has not produced its pixels by then only goes
// round again, and a buffer full of empty runs (80h, any) would never end.
constexpr uint32_t MaxStreamBytes = 65'536;

// The file is read here first, so that a failed read leaves work[4] as it was; the same
// block later holds the stream when the picture is decoded over it.
FrameBuffer imageScratch;

void readImageFile(const std::string& name, FrameBuffer& fileBuffer) {
    const auto size =
        machine::readWholeFile(name.c_str(), imageScratch.data(), imageScratch.size());
    if (!size) return;
    const size_t count = std::min(*size, MaxFileBytes);
    std::memcpy(fileBuffer.data() + 1, imageScratch.data(), count);
}

void writeColours(const FrameBuffer& fileBuffer, uint8_t colourBase, uint8_t lastSlot) {
    for (int i = 0; i <= lastSlot; ++i) {
        const uint16_t slot = static_cast<uint16_t>(ColourTableOffset + 3 * i);
        // The colour table holds 6 bits per component; the file holds 8.
        setPaletteEntry(static_cast<uint8_t>(colourBase + i), fileBuffer[slot] >> 2,
                        fileBuffer[static_cast<uint16_t>(slot + 1)] >> 2,
                        fileBuffer[static_cast<uint16_t>(slot + 2)] >> 2);
    }
}

// The test against pixelCount falls between tokens, so the last token is written whole.
void decodePixels(const FrameBuffer& stream, FrameBuffer& dest, uint16_t startOffset,
                  uint16_t pixelCount, uint8_t colourBase) {
    uint16_t p = PixelStreamOffset;
    uint16_t s = 0;
    uint32_t streamBytes = 0;
    while (s < pixelCount && streamBytes < MaxStreamBytes) {
        const uint8_t b = stream[p++];
        uint8_t n = 1;
        uint8_t v = b;
        if (b & 0x80) {
            n = b & 0x7F;
            v = stream[p++];
            streamBytes += 2;
        } else {
            streamBytes += 1;
        }
        const uint8_t colour = static_cast<uint8_t>(colourBase + v);
        for (uint8_t t = 0; t < n; ++t) dest[static_cast<uint16_t>(startOffset + s + t)] = colour;
        s = static_cast<uint16_t>(s + n);
    }
}

}  // namespace

void loadImage(const std::string& name, FrameBuffer& dest, uint16_t startOffset,
               uint16_t pixelCount, uint8_t colourBase, uint8_t lastSlot) {
    FrameBuffer& fileBuffer = *work[4];
    fillBuffer(*work[2], 0);
    readImageFile(name, fileBuffer);
    if (colourBase != lastSlot) writeColours(fileBuffer, colourBase, lastSlot);

    // Decoded over its own file data ("indval.kwi"), the output starts 385 bytes behind
    // the read position, but a long run catches up with it and would eat stream bytes
    // not yet read. Reading from a copy gives what a separate buffer would; for a file
    // that keeps behind, the bytes are the same as decoding in place.
    if (&dest == &fileBuffer) {
        imageScratch = fileBuffer;
        decodePixels(imageScratch, dest, startOffset, pixelCount, colourBase);
    } else {
        decodePixels(fileBuffer, dest, startOffset, pixelCount, colourBase);
    }
}
