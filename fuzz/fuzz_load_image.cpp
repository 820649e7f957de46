// loadImage on any file: any bytes, any length (past the 65,535 that fit), or no file at
// all, with any pixel count, colour base, last slot, destination and start offset.
//
//   input byte 0..1   pixel count, little-endian
//   input byte 2      colour base
//   input byte 3      last slot
//   input byte 4..5   start offset, little-endian
//   input byte 6      bits 0..2 destination (0..4 work[k], 5..7 Screen), bit 7 no file
//   input byte 7..    the file
//
// Besides the sanitizers, every load is checked against a plain decoder written from the
// file format, on copies of the buffers: the destination, work[2], work[4] and the colour
// table must come out as it says, and nothing else may change.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/image.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "scratch_file.h"

namespace {

constexpr int WorkBufferCount = 5;
constexpr size_t ParameterBytes = 7;
constexpr size_t MaxFileBytes = 65'535;      // what fits from offset 1
constexpr uint32_t MaxStreamBytes = 65'536;  // the loader gives up after one lap of the buffer

struct Machine {
    capture::CaptureSession session;
    ScratchFile file{"image", "picture.kwi"};

    Machine() {
        setVideoMode(machine::ModeGraphics);
        initToolkit(WorkBufferCount);
    }
    ~Machine() { doneToolkit(WorkBufferCount); }
};

Machine& theMachine() {
    static Machine m;
    return m;
}

using Palette = std::array<uint8_t, 768>;

Palette paletteNow() {
    Palette p{};
    for (int i = 0; i < 256; ++i) getPaletteEntry(static_cast<uint8_t>(i), p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    return p;
}

bool writeFile(const std::string& name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "loadImage differs from the file format: %s\n", what);
    std::abort();
}

// The buffers as the file format says they are after the load.
struct Expected {
    std::array<FrameBuffer, WorkBufferCount> work;
    FrameBuffer screen;
    Palette palette;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = theMachine();
    if (size < ParameterBytes) return -1;
    const uint16_t pixelCount = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint8_t colourBase = data[2];
    const uint8_t lastSlot = data[3];
    const uint16_t startOffset = static_cast<uint16_t>(data[4] | data[5] << 8);
    const int destination = data[6] & 7;
    const bool present = !(data[6] & 0x80);
    const uint8_t* fileBytes = data + ParameterBytes;
    const size_t fileSize = size - ParameterBytes;

    if (present) {
        if (!writeFile(m.file.path(), fileBytes, fileSize)) std::abort();
    } else {
        std::remove(m.file.path().c_str());
    }

    // Every buffer and colour starts from a value of its own, so that a stray write shows
    // and every input gives the same run.
    for (int k = 0; k < WorkBufferCount; ++k) fillBuffer(*work[k], static_cast<uint8_t>(0x11 * (k + 1)));
    fillBuffer(Screen, 0x66);
    for (int i = 0; i < 256; ++i)
        setPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i & 63), static_cast<uint8_t>(~i & 63), 21);
    static Expected e;
    for (int k = 0; k < WorkBufferCount; ++k) e.work[k] = *work[k];
    e.screen = Screen;
    e.palette = paletteNow();

    FrameBuffer* dest = destination < WorkBufferCount ? work[destination] : &Screen;
    FrameBuffer& expectedDest = destination < WorkBufferCount ? e.work[destination] : e.screen;
    FrameBuffer& fileBuffer = e.work[4];

    std::fill(e.work[2].begin(), e.work[2].end(), 0);
    if (present) std::memcpy(fileBuffer.data() + 1, fileBytes, std::min(fileSize, MaxFileBytes));
    if (colourBase != lastSlot)
        for (int i = 0; i <= lastSlot; ++i)
            for (int c = 0; c < 3; ++c)
                e.palette[3 * static_cast<uint8_t>(colourBase + i) + c] = fileBuffer[3 * i + 1 + c] >> 2;
    const FrameBuffer stream = fileBuffer;
    uint32_t p = 385, s = 0, consumed = 0;
    while (s < pixelCount && consumed < MaxStreamBytes) {
        const uint8_t b = stream[p++ & 0xFFFF];
        uint32_t n = 1;
        uint8_t v = b;
        if (b >= 128) {
            n = b - 128u;
            v = stream[p++ & 0xFFFF];
            consumed += 2;
        } else {
            consumed += 1;
        }
        for (uint32_t t = 0; t < n; ++t) expectedDest[(startOffset + s + t) & 0xFFFF] = static_cast<uint8_t>(colourBase + v);
        s = (s + n) & 0xFFFF;  // the count of pixels written is 16-bit too
    }

    loadImage(m.file.path(), *dest, startOffset, pixelCount, colourBase, lastSlot);

    for (int k = 0; k < WorkBufferCount; ++k)
        if (*work[k] != e.work[k]) mismatch(k == 2 ? "work[2]" : k == 4 ? "work[4]" : "another work buffer");
    if (Screen != e.screen) mismatch("Screen");
    if (paletteNow() != e.palette) mismatch("colour table");
    return 0;
}
