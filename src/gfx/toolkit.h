// The bottom layer of the graphics toolkit: frame buffers, the display mode, the colour
// table, frame pacing by retrace and by system tick, pixel access, whole-buffer copy and
// fill, and three small utilities the scenes and loaders share.
#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

// 65,536 bytes: a 320 x 200 picture, row-major, and 1,536 bytes past it. Offsets are
// 16-bit, so a uint16_t index cannot leave the block.
using FrameBuffer = std::array<uint8_t, 65536>;

inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr uint32_t PictureBytes = 64'000;
inline constexpr int MaxWorkBuffers = 8;

// The display memory window at A000h; every operation on a frame buffer takes it too.
extern FrameBuffer& Screen;

// The buffer table. The show uses work[0]..work[4]; a slot is null while not allocated.
extern FrameBuffer* work[MaxWorkBuffers];

// System ticks, raised by tickHandler at 18.2 Hz; read whole by the main line.
extern std::atomic<uint16_t> tickCount;
extern uint16_t lastTick;

void initToolkit(uint8_t count);
void doneToolkit(uint8_t count);
void tickHandler();

void waitTick();
void waitRetrace();
void setVideoMode(uint8_t mode);

inline uint16_t pixelOffset(int16_t x, int16_t y) {
    // (y << 8) + (y << 6) + x in 16-bit arithmetic: offsets past the picture wrap.
    return static_cast<uint16_t>((static_cast<uint16_t>(y) << 8) + (static_cast<uint16_t>(y) << 6) +
                                 static_cast<uint16_t>(x));
}
inline void putPixel(int16_t x, int16_t y, uint8_t colour, FrameBuffer& buffer) {
    buffer[pixelOffset(x, y)] = colour;
}
inline uint8_t getPixel(int16_t x, int16_t y, const FrameBuffer& buffer) {
    return buffer[pixelOffset(x, y)];
}

void copyBuffer(FrameBuffer& dst, const FrameBuffer& src);
void fillBuffer(FrameBuffer& buffer, uint8_t value);

void setPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void getPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);

std::string upperCase(const std::string& s);
void clearBit(uint8_t& b, uint8_t k);
bool testBit(uint8_t v, uint8_t k);
std::string intToStr(int16_t n);
