// The opening scene: the group's name and "presents" drawn in big text, burnt upward into
// flames off screen, then each unfolded over the spinning figure, one step per system tick.
#include "scenes/title.h"

#include <cmath>
#include <numbers>

#include "assets/font.h"
#include "scenes/figure.h"
#include "scenes/scenes.h"

namespace {

constexpr int16_t TitleTextY = 40;
constexpr int16_t TitleNameX = 10;
constexpr int16_t TitlePresentsX = 70;
constexpr uint8_t TitleTextColour = 255;

constexpr int TitleBurnPasses = 17;
constexpr int TitleAfterShiftPasses = 5;
constexpr uint8_t TitleShiftAmount = 180;
constexpr uint16_t TitleShiftLast = 64'000;  // one byte past the picture is shifted too

constexpr int16_t TitleSourceCentreRow = 50;
constexpr int16_t TitleScreenCentreRow = 85;
constexpr int16_t TitleLastRowPair = 50;      // target rows 85 - d and 85 + d, d = 0..50
constexpr int16_t TitleSourceReach = 50;      // source rows 50 +- f are used while f < 50
constexpr int16_t TitleOpenFirst = 2;         // opening: s = a for a = 2..8
constexpr int16_t TitleOpenLast = 8;
constexpr int16_t TitleBounceFirst = 38;      // bounce: a = 38..100
constexpr int16_t TitleBounceLast = 100;

constexpr uint16_t RowBytes = 320;

// The warm ramp (figure and flames) and the grey ramp below it. Entries 0, 128 and 192..255
// keep what the mode set loaded; the flames use them too.
void titleSetPalette() {
    for (uint8_t n = 1; n <= 63; ++n) {
        setPaletteEntry(static_cast<uint8_t>(128 + n), static_cast<uint8_t>((n + 40) >> 1),
                        static_cast<uint8_t>((n + 22) >> 1), static_cast<uint8_t>(n >> 1));
    }
    for (uint8_t n = 1; n <= 127; ++n) {
        const uint8_t level = static_cast<uint8_t>(n >> 1);
        setPaletteEntry(n, level, level, level);
    }
}

void titleBurn(FrameBuffer& layer) {
    for (int pass = 0; pass < TitleBurnPasses; ++pass) burnFilter(layer);
    titleShift(layer);
    for (int pass = 0; pass < TitleAfterShiftPasses; ++pass) burnFilter(layer);
}

// Bytes 1..320 after the start of a row: the last of them is column 0 of the next row, in
// source and target alike.
void titlePasteRow(const FrameBuffer& source, uint16_t sourceRow, FrameBuffer& target, uint16_t targetRow) {
    const uint16_t from = static_cast<uint16_t>(sourceRow * RowBytes);
    const uint16_t to = static_cast<uint16_t>(targetRow * RowBytes);
    for (uint16_t x = 1; x <= RowBytes; ++x) {
        const uint8_t value = source[from + x];
        if (value != 0) target[to + x] = value;
    }
}

void titleStep(const FrameBuffer& source, FrameBuffer& target, double s) {
    titlePasteBand(source, target, s);
    waitTick();
    copyBuffer(Screen, target);
    renderFigure();                 // the next figure frame into work[3] ...
    copyBuffer(target, *work[3]);   // ... under the band of the next step
}

}  // namespace

void burnFilter(FrameBuffer& buffer) {
    // In place and in increasing order: b[p - 1] is the value this pass has just written, the
    // other three still the old ones. A second buffer would give a different picture. The sum is
    // at most 127 + 3 * 31 = 220, so it never wraps. Rows 0 and 199 are read, never written.
    for (uint16_t p = 320; p <= 63'679; ++p) {
        buffer[p] = static_cast<uint8_t>((buffer[p + 320] >> 1) + (buffer[p] >> 3) + (buffer[p + 1] >> 3) +
                                         (buffer[p - 1] >> 3));
    }
}

void titleShift(FrameBuffer& buffer) {
    for (uint32_t o = 0; o <= TitleShiftLast; ++o) {
        if (buffer[o] != 0) buffer[o] = static_cast<uint8_t>(buffer[o] + TitleShiftAmount);
    }
}

double titleStretch(int16_t a) {
    // Evaluated in this order; the ties of 10 * d / s at a = 46 depend on it.
    const double turn = static_cast<double>(a) / 23 * std::numbers::pi * 2;
    return std::cos(turn) * 3 / (static_cast<double>(a) / 20) + 10;
}

int16_t titleSourceDistance(int16_t d, double s) {
    // std::lrint rounds to nearest, ties to even, in the default rounding mode.
    return static_cast<int16_t>(std::lrint(10.0 * d / s));
}

void titlePasteBand(const FrameBuffer& source, FrameBuffer& target, double s) {
    for (int16_t d = 0; d <= TitleLastRowPair; ++d) {
        const int16_t f = titleSourceDistance(d, s);
        if (f >= TitleSourceReach) continue;  // that target row keeps the figure frame
        titlePasteRow(source, static_cast<uint16_t>(TitleSourceCentreRow - f), target,
                      static_cast<uint16_t>(TitleScreenCentreRow - d));
        titlePasteRow(source, static_cast<uint16_t>(TitleSourceCentreRow + f), target,
                      static_cast<uint16_t>(TitleScreenCentreRow + d));
    }
}

void titleSweep(const FrameBuffer& source, FrameBuffer& target) {
    copyBuffer(target, *work[3]);
    for (int16_t a = TitleOpenFirst; a <= TitleOpenLast; ++a) titleStep(source, target, static_cast<double>(a));
    for (int16_t a = TitleBounceFirst; a <= TitleBounceLast; ++a) titleStep(source, target, titleStretch(a));
}

void titleScene() {
    titleSetPalette();
    // work[1] holds the name and work[0] "presents", both burnt; work[2] is where each step is
    // put together, work[3] the figure frame. All four are still 0 from initToolkit.
    drawBigText("the Stormgleam", TitleNameX, TitleTextY, TitleTextColour, *work[1]);
    drawBigText("presents", TitlePresentsX, TitleTextY, TitleTextColour, *work[0]);
    titleBurn(*work[0]);
    titleBurn(*work[1]);
    titleSweep(*work[1], *work[2]);
    titleSweep(*work[0], *work[2]);
}
