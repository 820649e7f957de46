// The tunnel: a flight through the doubled wall texture in work[2], 500 frames, one per
// retrace. Two per-pixel tables stand for the geometry: work[0] holds each pixel's
// distance into the tunnel (the texture column), work[1] its angle round the axis (the
// texture row). Both stay in their buffers when the scene ends.
#include <cmath>
#include <utility>

#include "gfx/toolkit.h"
#include "scenes/scenes.h"
#include "scenes/tunnel.h"

namespace {

constexpr int TunnelFrames = 500;
constexpr int16_t CentreX = 160;
constexpr int16_t CentreY = 100;
// One line to every border pixel: 320 + 200 + 320 + 200.
constexpr int AngleLines = 1040;

uint8_t lineColour;

uint16_t tunnelFrame;
uint16_t tunnelTime;
int16_t tunnelScroll;
int16_t tunnelTwist;

// The upper-left quarter from the formula, the other three mirrored from it; the four
// pixels round the centre point between columns 159/160 and rows 99/100 are all 0.
void buildDistanceTable() {
    FrameBuffer& distance = *work[0];
    for (int16_t i = 0; i <= 159; ++i) {
        for (int16_t j = 0; j <= 99; ++j) {
            const double s = std::sqrt(static_cast<double>(i * i + j * j));
            const auto d = static_cast<uint8_t>(std::lrint(s * (320.0 - s) / 140.0));
            putPixel(static_cast<int16_t>(159 - i), static_cast<int16_t>(99 - j), d, distance);
        }
    }
    for (int16_t i = 0; i <= 159; ++i) {
        for (int16_t j = 0; j <= 99; ++j) {
            const int16_t left = static_cast<int16_t>(159 - i);
            const int16_t right = static_cast<int16_t>(160 + i);
            const int16_t top = static_cast<int16_t>(99 - j);
            const int16_t bottom = static_cast<int16_t>(100 + j);
            const uint8_t d = getPixel(left, top, distance);
            putPixel(right, bottom, d, distance);
            putPixel(right, top, d, distance);
            putPixel(left, bottom, d, distance);
        }
    }
}

// Lines from the centre to every border pixel, clockwise from the top-left corner, each
// in its angle code; where lines overlap the later one wins. The last two codes round to
// 256 and so wrap to 0.
void buildAngleTable() {
    int c = 0;
    auto line = [&c](int x, int y) {
        const double turn = static_cast<double>(c) / AngleLines;
        const auto code = static_cast<uint8_t>(std::lrint(turn * 256.0) & 0xFF);
        drawLine(CentreX, CentreY, static_cast<int16_t>(x), static_cast<int16_t>(y), code);
        ++c;
    };
    for (int i = 0; i <= 319; ++i) line(i, 0);
    for (int i = 0; i <= 199; ++i) line(319, i);
    for (int i = 0; i <= 319; ++i) line(319 - i, 199);
    for (int i = 0; i <= 199; ++i) line(0, 199 - i);
}

// A black-to-cyan ramp: screen values are brightness.
void setTunnelPalette() {
    for (int k = 0; k <= 255; ++k) {
        const auto level = static_cast<uint8_t>(k >> 2);
        setPaletteEntry(static_cast<uint8_t>(k), 0, level, level);
    }
}

// Each even pixel's texel fills its pair: half the horizontal resolution, half the work.
void drawTunnelFrame() {
    const FrameBuffer& distance = *work[0];
    const FrameBuffer& angle = *work[1];
    const FrameBuffer& wall = *work[2];
    for (uint32_t e = 0; e < PictureBytes; e += 2) {
        const uint8_t d = distance[e];
        const uint8_t a = angle[e];
        const uint16_t u = tunnelColumn(d, static_cast<uint16_t>(tunnelScroll));
        // One full turn of the angle maps onto the 200 texture rows.
        const auto turn = static_cast<uint8_t>(a + tunnelTwist);
        const auto r = static_cast<uint16_t>((200 * turn) >> 8);
        const uint8_t p = tunnelShade(d, wall[static_cast<uint16_t>(320 * r + u)]);
        Screen[e] = p;
        Screen[e + 1] = p;
    }
}

}  // namespace

void drawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
    lineColour = colour;
    if (y1 != y2) {
        bresenhamLine(x1, y1, x2, y2);
    } else if (x1 != x2) {
        const int16_t from = x1 < x2 ? x1 : x2;
        const int16_t to = x1 < x2 ? x2 : x1;
        for (int x = from; x <= to; ++x) {
            putPixel(static_cast<int16_t>(x), y1, lineColour, *work[1]);
        }
    }
}

// Always drawn downward from the endpoint with the smaller y, so a line and its reverse
// set the same pixels.
void bresenhamLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (static_cast<uint16_t>(y1) > static_cast<uint16_t>(y2)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    FrameBuffer& target = *work[1];
    const int16_t dy = static_cast<int16_t>(y2 - y1);
    int16_t dx = static_cast<int16_t>(x2 - x1);
    int16_t xStep = 1;
    if (dx < 0) {
        xStep = -1;
        dx = static_cast<int16_t>(-dx);
    }
    uint16_t offset = pixelOffset(x1, y1);
    if (dx == 0) {
        for (int32_t k = 0; k <= dy; ++k) {
            target[offset] = lineColour;
            offset = static_cast<uint16_t>(offset + 320);
        }
        return;
    }
    const bool majorIsX = dx >= dy;
    const int32_t major = majorIsX ? dx : dy;
    const int32_t minor = majorIsX ? dy : dx;
    const auto majorStep = static_cast<uint16_t>(majorIsX ? xStep : 320);
    const auto minorStep = static_cast<uint16_t>(majorIsX ? 320 : xStep);
    int32_t err = 2 * minor - major;
    for (int32_t k = 0; k <= major; ++k) {
        target[offset] = lineColour;
        offset = static_cast<uint16_t>(offset + majorStep);
        if (err >= 0) {
            offset = static_cast<uint16_t>(offset + minorStep);
            err += 2 * (minor - major);
        } else {
            err += 2 * minor;
        }
    }
}

int16_t tunnelTwistAt(uint16_t time) {
    const double twist = std::cos(time / 27.0) * std::sin(time / 20.0) * 100.0;
    return static_cast<int16_t>(std::lrint(twist));
}

void tunnelScene() {
    buildDistanceTable();
    buildAngleTable();
    setTunnelPalette();

    tunnelScroll = 159;
    tunnelTime = 0;
    for (tunnelFrame = 0; tunnelFrame < TunnelFrames; ++tunnelFrame) {
        tunnelTwist = tunnelTwistAt(tunnelTime);
        waitRetrace();
        ++tunnelTime;
        // The texture moves 4 columns a frame along the tunnel: scroll 158 .. 1, 159, ...
        if (--tunnelScroll == 0) tunnelScroll = 159;
        drawTunnelFrame();
    }
}
