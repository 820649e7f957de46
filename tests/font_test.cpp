#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "assets/font.h"

namespace {

constexpr uint8_t Unused = 77;  // background no glyph writes, so a missed or extra pixel shows
constexpr uint8_t Ink = 200;

FrameBuffer& freshBuffer() {
    static FrameBuffer buffer;
    buffer.fill(Unused);
    return buffer;
}

int glyphOf(char c) { return static_cast<int>(FontCharset.find(c)) + 1; }

// Entry of glyph j's 10 x 13 window, read straight from the strip.
uint8_t window(int j, int row, int column) {
    const int stripColumn = (j - 1) * 10 - 1 + column;
    return stripColumn < 0 ? 0 : FontBitmap[row * FontColumns + stripColumn];
}

// One row of a big character's 18-pixel box at (x, y), '#' for Ink and '.' for 0.
std::string boxRow(const FrameBuffer& b, int x, int y, int l) {
    std::string row;
    for (int k = 1; k <= 18; ++k) {
        const uint8_t v = b[static_cast<uint16_t>((y + l) * 320 + x + k)];
        row += v == Ink ? '#' : v == 0 ? '.' : '?';
    }
    return row;
}

}  // namespace

TEST(FontBitmap, StripHoldsOnlyInkAndBlank) {
    for (size_t i = 0; i < FontBitmap.size(); ++i) ASSERT_LE(FontBitmap[i], 1) << "entry " << i;
}

TEST(FontBitmap, DescenderRowIsOnlyTheAtSign) {
    for (int column = 0; column < FontColumns; ++column) {
        const bool atDescender = column >= 372 && column <= 374;
        EXPECT_EQ(FontBitmap[12 * FontColumns + column], atDescender ? 1 : 0) << "strip column " << column;
    }
}

// A strip copied one column off would put ink into the column that must stay blank.
TEST(FontBitmap, EachGlyphKeepsItsBlankWindowColumn) {
    const std::string inkRight = "ABCDEFGHIJKL123456789-@:";
    for (char c : FontCharset) {
        const int j = glyphOf(c);
        const int blankColumn = inkRight.find(c) != std::string::npos ? 0 : 9;
        int inkRows = 0;
        for (int row = 0; row < FontRows; ++row) {
            EXPECT_EQ(window(j, row, blankColumn), 0) << c << " row " << row;
            for (int w = 0; w < 10; ++w) inkRows += window(j, row, w) != 0;
        }
        EXPECT_GT(inkRows, 0) << c;
    }
}

TEST(DrawBigText, CellsOfAMAndAt) {
    struct Case { char c; int l; const char* row; };
    constexpr Case cases[] = {
        {'A', 1, ".......######....."},   // window row 0: three cell rows tall
        {'A', 3, ".......######....."},
        {'A', 4, ".....##########..."},   // window row 1: rows 4..7
        {'A', 7, ".....##########..."},
        {'A', 12, ".######......#####"},  // k = 1 is window column 0, blank; k = 18 is column 9
        {'A', 28, ".#################"},
        {'A', 47, ".######......#####"},
        {'A', 48, ".................."},  // the descender row clears the box's last row
        {'M', 1, "#####......######."},   // first ink column one pixel wide, k = 18 blank
        {'M', 16, "#################."},
        {'M', 48, ".................."},
        {'@', 44, "...###############"},  // window columns 2..9: k = 18 carries ink
        {'@', 48, ".....######......."},  // window columns 3..5 at k = 6..11
    };
    for (const Case& c : cases) {
        FrameBuffer& b = freshBuffer();
        drawBigText(std::string(1, c.c), 0, 0, Ink, b);
        EXPECT_EQ(boxRow(b, 0, 0, c.l), c.row) << c.c << " cell row " << c.l;
    }
}

TEST(DrawBigText, OverwritesExactlyTheBox) {
    FrameBuffer& b = freshBuffer();
    drawBigText("@", 40, 60, Ink, b);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const bool inBox = x >= 41 && x <= 58 && y >= 61 && y <= 108;
            const uint8_t v = b[y * 320 + x];
            if (inBox) {
                ASSERT_TRUE(v == Ink || v == 0) << x << "," << y;
            } else {
                ASSERT_EQ(v, Unused) << x << "," << y;
            }
        }
    }
}

TEST(DrawBigText, ColourMultipliesTheSample) {
    FrameBuffer& b = freshBuffer();
    drawBigText("M", 0, 0, 0, b);  // colour 0 blanks the box: ink is colour * 1
    for (int l = 1; l <= 48; ++l) EXPECT_EQ(boxRow(b, 0, 0, l), std::string(18, '.')) << l;
}

// Upper-case glyphs for lower-case letters; a blank draws nothing but takes its 20 units; each
// character is its own glyph drawn 20 units further on.
TEST(DrawBigText, PositionsAndCase) {
    const std::string text = "the Stormgleam";
    const std::string shown = "THE STORMGLEAM";
    FrameBuffer& b = freshBuffer();
    drawBigText(text, 10, 40, Ink, b);
    FrameBuffer alone;
    for (int i = 1; i <= static_cast<int>(shown.size()); ++i) {
        const int left = 10 + 20 * (i - 1);
        const char c = shown[i - 1];
        alone.fill(Unused);
        if (c != ' ') drawBigText(std::string(1, c), static_cast<int16_t>(left), 40, Ink, alone);
        for (int l = 0; l <= 49; ++l) {
            for (int k = 0; k <= 19; ++k) {
                const int offset = (40 + l) * 320 + left + k;
                ASSERT_EQ(b[offset], alone[offset]) << "position " << i << " '" << c << "' k " << k << " l " << l;
            }
        }
    }
    for (int y = 0; y < 200; ++y) {
        for (int x = 289; x < 320; ++x) ASSERT_EQ(b[y * 320 + x], Unused) << x << "," << y;
    }
}

TEST(DrawBigText, CharactersOutsideTheSetDrawNothing) {
    FrameBuffer& b = freshBuffer();
    drawBigText(".,!", 0, 0, Ink, b);
    drawHalfText(".,!", 0, 0, Ink, b);
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], Unused) << i;
}

// No clipping: x + k past 319 lands on the next row, and offsets wrap within the 64 KiB block.
TEST(DrawBigText, WritesAtWrappedOffsets) {
    FrameBuffer reference;
    reference.fill(Unused);
    drawBigText("@", 0, 0, Ink, reference);
    struct Case { int16_t x, y; };
    constexpr Case cases[] = {{310, 0}, {0, 200}, {300, 203}};
    for (const Case& c : cases) {
        FrameBuffer& b = freshBuffer();
        drawBigText("@", c.x, c.y, Ink, b);
        int written = 0;
        for (uint8_t v : b) written += v != Unused;
        EXPECT_EQ(written, 18 * 48) << c.x << "," << c.y;
        for (int l = 1; l <= 48; ++l) {
            for (int k = 1; k <= 18; ++k) {
                const uint16_t offset = static_cast<uint16_t>((c.y + l) * 320 + c.x + k);
                ASSERT_EQ(b[offset], reference[l * 320 + k]) << c.x << "," << c.y << " k " << k << " l " << l;
            }
        }
    }
}

// Half-size text writes ink only. Window column w of character i lands on pixel column
// (x + 20(i - 1)) / 2 + w; at an even y window row r covers rows y/2 + 2r and + 1, at an odd y
// row 0 covers (y+1)/2 and + 1 and row r >= 1 the three rows from (y-1)/2 + 2r; the descender
// row lands on row y/2 + 24 (even) or (y-1)/2 + 24 (odd).
TEST(DrawHalfText, InkLandsOnTheGivenPixels) {
    const std::string text = "aM @0";
    struct Case { int16_t x, y; };
    constexpr Case cases[] = {{10, 0}, {10, 41}, {100, 150}, {0, 1}};
    for (const Case& c : cases) {
        FrameBuffer& b = freshBuffer();
        drawHalfText(text, c.x, c.y, Ink, b);
        FrameBuffer expected;
        expected.fill(Unused);
        for (size_t i = 1; i <= text.size(); ++i) {
            if (text[i - 1] == ' ') continue;
            const int j = glyphOf(static_cast<char>(std::toupper(text[i - 1])));
            for (int r = 0; r < FontRows; ++r) {
                int firstRow, lastRow;
                if (r == 12) {
                    firstRow = lastRow = (c.y % 2 == 0 ? c.y / 2 : (c.y - 1) / 2) + 24;
                } else if (c.y % 2 == 0) {
                    firstRow = c.y / 2 + 2 * r;
                    lastRow = firstRow + 1;
                } else if (r == 0) {
                    firstRow = (c.y + 1) / 2;
                    lastRow = firstRow + 1;
                } else {
                    firstRow = (c.y - 1) / 2 + 2 * r;
                    lastRow = firstRow + 2;
                }
                for (int w = 0; w < 10; ++w) {
                    if (window(j, r, w) == 0) continue;
                    const int column = (c.x + 20 * static_cast<int>(i - 1)) / 2 + w;
                    for (int row = firstRow; row <= lastRow; ++row) expected[row * 320 + column] = Ink;
                }
            }
        }
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                ASSERT_EQ(b[y * 320 + x], expected[y * 320 + x]) << "text at " << c.x << "," << c.y
                                                                 << ": pixel " << x << "," << y;
            }
        }
    }
}

TEST(DrawHalfText, FirstPixelsAtTenZero) {
    FrameBuffer& b = freshBuffer();
    drawHalfText("A", 10, 0, Ink, b);
    // 'A' window row 0 has ink in columns 4..6: pixel columns 9..11, rows 0 and 1.
    for (int x = 4; x <= 14; ++x) {
        const uint8_t want = x >= 9 && x <= 11 ? Ink : Unused;
        EXPECT_EQ(b[x], want) << x;
        EXPECT_EQ(b[320 + x], want) << x;
    }
}
