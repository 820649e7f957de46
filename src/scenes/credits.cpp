#include "scenes/credits.h"

#include "assets/credits_text.h"
#include "assets/font.h"

// Buffers: work[1] is the upper page (on entry the picture the previous scene left), work[2]
// the lower page scrolling in, work[0] the frame being composed.

namespace {

constexpr uint8_t CreditsPageLines = 8;
constexpr uint8_t CreditsPages = 6;      // the sixth page change ends the scene
constexpr int16_t CreditsLineStep = 45;  // full-size units: 22 or 23 pixel rows
constexpr int16_t CreditsTextX = 10;
constexpr uint8_t CreditsInk = 15;  // the lightest grey of the ramp
constexpr uint16_t CreditsScrollStep = 2;
constexpr uint16_t CreditsLastRow = ScreenHeight - 1;
constexpr uint16_t CreditsTopShadeEnd = 16 * ScreenWidth;       // offset 5,120
constexpr uint16_t CreditsBottomShadeBase = 185 * ScreenWidth;  // offset 59,200
constexpr uint16_t CreditsBottomShadeSpan = 15 * ScreenWidth;   // 4,800 bytes

uint16_t creditsScroll;  // rows the upper page has moved up
uint8_t creditsPage;     // the page in work[2]

void drawCreditsPage(uint8_t page) {
    for (uint8_t n = 0; n < CreditsPageLines; ++n) {
        const size_t line = size_t{page} * CreditsPageLines + n;
        if (line >= CreditsLineCount) return;  // the text ends inside page 6: the rest is blank
        drawHalfText(CreditsText[line], CreditsTextX, static_cast<int16_t>(CreditsLineStep * n),
                     CreditsInk, *work[2]);
    }
}

// Whatever is lit in the top 16 rows takes its row number as colour, so it darkens towards
// the edge (row 0 black). Offset 0 is never tested, offset 5,120 (row 16, column 0) is.
void shadeTop(FrameBuffer& frame) {
    for (uint16_t o = CreditsTopShadeEnd; o >= 1; --o)
        if (frame[o] != 0) frame[o] = static_cast<uint8_t>(o / ScreenWidth);
}

// Rows 185 to 199 step down from 15 to 1. The walk starts one byte past row 199 (offset
// 64,000, outside the picture, which gets 0) and stops short of offset 59,200.
void shadeBottom(FrameBuffer& frame) {
    for (uint16_t n = CreditsBottomShadeSpan; n >= 1; --n) {
        const uint16_t o = static_cast<uint16_t>(CreditsBottomShadeBase + n);
        if (frame[o] != 0) frame[o] = static_cast<uint8_t>(15 - n / ScreenWidth);
    }
}

}  // namespace

void copyScrollRow(int16_t r, int16_t s, const FrameBuffer& source) {
    const auto from = static_cast<uint16_t>((r + s) * ScreenWidth);
    const auto to = static_cast<uint16_t>(r * ScreenWidth);
    FrameBuffer& frame = *work[0];
    for (uint16_t i = 0; i < ScreenWidth; ++i)
        frame[static_cast<uint16_t>(to + i)] = source[static_cast<uint16_t>(from + i)];
}

void creditsScene() {
    for (uint8_t n = 1; n <= 15; ++n)
        setPaletteEntry(n, static_cast<uint8_t>(4 * n), static_cast<uint8_t>(4 * n),
                        static_cast<uint8_t>(4 * n));

    fillBuffer(*work[2], 0);
    drawCreditsPage(0);
    creditsScroll = 0;
    creditsPage = 0;

    for (;;) {
        creditsScroll = static_cast<uint16_t>(creditsScroll + CreditsScrollStep);
        if (creditsScroll > CreditsLastRow) {
            // The lower page has arrived at the top: it becomes the upper page and the next
            // page starts in at the bottom. This frame moves by one row, not two.
            copyBuffer(*work[1], *work[2]);
            ++creditsPage;
            fillBuffer(*work[2], 0);
            drawCreditsPage(creditsPage);
            creditsScroll = 0;
        }

        // Rows scroll .. 198 of the upper page, then rows 0 .. scroll of the lower one; the row
        // where they meet is written twice and keeps the lower page's row 0.
        const auto scroll = static_cast<int16_t>(creditsScroll);
        for (int16_t r = 0; r <= CreditsLastRow - scroll; ++r) copyScrollRow(r, scroll, *work[1]);
        for (int16_t r = static_cast<int16_t>(CreditsLastRow - scroll); r <= CreditsLastRow; ++r)
            copyScrollRow(r, static_cast<int16_t>(scroll - CreditsLastRow), *work[2]);

        shadeTop(*work[0]);
        shadeBottom(*work[0]);

        waitRetrace();
        copyBuffer(Screen, *work[0]);
        waitRetrace();

        if (creditsPage >= CreditsPages) return;
    }
}
