// Writes the show's image format: 128 colour slots of 8-bit red, green and blue, then
// the pixels as tokens. A byte below 128 is one pixel of that value; 128 + n followed by
// a value v is a run of n pixels of v (n = 0 .. 127). No size is recorded: the reader
// says how many pixels it wants.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kwi {

inline constexpr size_t ColourSlots = 128;
inline constexpr size_t ColourTableBytes = ColourSlots * 3;
inline constexpr size_t MaxRun = 127;
// The reader takes files of at most this size (they land one byte into a 65,536-byte
// buffer).
inline constexpr size_t MaxFileBytes = 65'535;
// Where the pixel stream begins in the reader's buffer (file byte k at offset k + 1).
inline constexpr size_t StreamOffsetInBuffer = 1 + ColourTableBytes;

struct Colour {
    uint8_t red, green, blue;
};
using ColourTable = std::array<Colour, ColourSlots>;

enum class Placement {
    // Decoded into a buffer of its own.
    Separate,
    // Decoded over its own file data from offset 0 of the file's buffer: no token may
    // write at or past the stream byte that is still to be read. Runs are shortened (or
    // given as single pixels) where a full run would catch up with the reader.
    OverOwnFile,
};

// The smallest run worth a token: two equal pixels below 128 cost two bytes either way,
// and single pixels keep the output from gaining on the reader.
inline constexpr size_t MinRun = 3;

inline std::vector<uint8_t> encodePixels(std::span<const uint8_t> pixels,
                                         Placement placement = Placement::Separate) {
    std::vector<uint8_t> out;
    out.reserve(pixels.size() + pixels.size() / 64 + 2);
    size_t written = 0;  // pixels the reader will have produced
    auto readerAhead = [&](size_t tokenBytes) {
        // How many pixels the next token may produce without passing the reader.
        const size_t readEnd = StreamOffsetInBuffer + out.size() + tokenBytes;
        return readEnd > written ? readEnd - written : 0;
    };
    size_t i = 0;
    while (i < pixels.size()) {
        const uint8_t v = pixels[i];
        size_t run = 1;
        while (i + run < pixels.size() && run < MaxRun && pixels[i + run] == v) ++run;
        if (placement == Placement::OverOwnFile) {
            const size_t room = readerAhead(2);
            if (run > room) run = room;
        }
        if (v < 0x80 && run < MinRun) {
            out.push_back(v);
            ++written;
            ++i;
            continue;
        }
        if (run == 0) run = 1;  // a value of 128 or more always needs a run token
        out.push_back(static_cast<uint8_t>(0x80 | run));
        out.push_back(v);
        written += run;
        i += run;
    }
    return out;
}

inline std::vector<uint8_t> encodeImage(const ColourTable& colours,
                                        std::span<const uint8_t> pixels,
                                        Placement placement = Placement::Separate) {
    std::vector<uint8_t> file;
    file.reserve(ColourTableBytes + pixels.size());
    for (const Colour& c : colours) {
        file.push_back(c.red);
        file.push_back(c.green);
        file.push_back(c.blue);
    }
    const std::vector<uint8_t> stream = encodePixels(pixels, placement);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

inline bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace kwi
