// The built-in bitmap font: 39 glyphs in a strip of 13 rows by 390 columns, and the two
// renderers that draw text with it through putPixel.
#include "assets/font.h"

#include <cstddef>
#include <string>

namespace {

constexpr int BandCount = 3;
constexpr int BandColumns = FontColumns / BandCount;  // 130: 13 glyphs of 10 columns
static_assert(BandColumns * BandCount == FontColumns);

// The strip drawn in three bands, '#' ink and '.' none, one strip row per line. The letter
// above a band stands over the strip column (j - 1) * 10 of glyph j; the glyph's window starts
// one column to its left, so 'A' reads one blank column from outside the strip. Row 12 is the
// descender row, used by '@' alone.
constexpr std::array<std::array<std::string_view, FontRows>, BandCount> FontBands = {{
    {{
       //A         B         C         D         E         F         G         H         I         J         K         L         M
        "...###....#######.....#####...#######...#########.#########...#####...###...###...#######.......###.###..###..###......###...###.#",  // 0
        "..#####...########...#######..########..#########.#########..#######..###...###...#######.......###.###.####..###......###...###.#",  // 1
        ".###.###..###...###.####.####.###..####.###.......###.......####.####.###...###.....###.........###.#######...###......####.####.#",  // 2
        "###...###.###...###.###.......###...###.###.......###.......###.......###...###.....###.........###.######....###......####.####.#",  // 3
        "###...###.###...###.###.......###...###.###.......###.......###.......###...###.....###.........###.#####.....###......#########.#",  // 4
        "###...###.########..###.......###...###.#######...#######...###.......#########.....###.........###.####......###......#########.#",  // 5
        "###...###.########..###.......###...###.#######...#######...###.#####.#########.....###.........###.#####.....###......#########.#",  // 6
        "#########.###...###.###.......###...###.###.......###.......###.#####.###...###.....###.........###.######....###......#########.#",  // 7
        "#########.###...###.###.......###...###.###.......###.......###...###.###...###.....###.........###.#######...###......###...###.#",  // 8
        "###...###.###...###.####.####.###..####.###.......###.......####.####.###...###.....###...####.####.###.####..###......###...###.#",  // 9
        "###...###.########...#######..########..#########.###........########.###...###...#######..#######..###..####.########.###...###.#",  // 10
        "###...###.#######.....#####...#######...#########.###.........#######.###...###...#######...#####...###...###.########.###...###.#",  // 11
        "..................................................................................................................................",  // 12
    }},
    {{
       //N         O         P         Q         R         S         T         U         V         W         X         Y         Z
        "##...###...#####...#######.....#####...#######.....#####...#########.###...###.###...###.###...###.###...###.###...###.#########..",  // 0
        "###..###..#######..########...#######..########...#######..#########.###...###.###...###.###...###.###...###.###...###.#########..",  // 1
        "###..###.####.####.###..####.####.####.###..####.####.####....###....###...###.###...###.###...###..###.###..###...###.......###.#",  // 2
        "####.###.###...###.###...###.###...###.###...###.####.........###....###...###.###...###.###...###..###.###..###...###......####.#",  // 3
        "####.###.###...###.###...###.###...###.###...###..####........###....###...###.###...###.#########...#####...###...###.....####..#",  // 4
        "########.###...###.###..####.###...###.###..####...####.......###....###...###.###...###.#########....###.....###.###.....####...#",  // 5
        "########.###...###.########..###...###.########......###......###....###...###.###...###.#########....###......#####.....####....#",  // 6
        "##.#####.###...###.#######...###...###.#######........###.....###....###...###.###...###.#########...#####......###.....####.....#",  // 7
        "##.#####.###...###.###.......###.#####.###..###.......####....###....###...###.###...###.#########..###.###.....###....####......#",  // 8
        "##..####.####.####.###.......#########.###...###.####.####....###....####.####..###.###..#########..###.###.....###....###.......#",  // 9
        "##..####..#######..###........########.###...###..#######.....###.....#######....#####...#########.###...###....###....#########..",  // 10
        "##...###...#####...###.........#######.###...###...#####......###......#####......###.....###.###..###...###....###....#########..",  // 11
        "..................................................................................................................................",  // 12
    }},
    {{
       //0         1         2         3         4         5         6         7         8         9         -         @         :
        ".#####......###.......#####.....#####....###......#########...#####...########....#####.....#####...............#####.............",  // 0
        "#######...#####......#######...#######...###.###..#########..#######..########...#######...#######.............#######............",  // 1
        "###.####..#####.....####.####.####.####..###.###..###.......####.####......###..####.####.####.####...........###...###...........",  // 2
        "##...###....###...........###.......###..###.###..###.......###...........###...###...###.###...###...........###...###...........",  // 3
        "##...###....###..........####......###...###.###..#######...###..........###.....###.###..####.####...#######.###.#####...........",  // 4
        "##.#.###....###.........####.....####...###..###..########..#######.....###.......#####....########...#######.#########...###.....",  // 5
        "##.#.###....###........####......#####..#########......####.########....###......#######....#######...........#####.###...###.....",  // 6
        "##...###....###.......####.........####.#########.......###.####.####...###.....####.####.......###...........#####.###...........",  // 7
        "##...###....###......####...........###......###........###.###...###...###.....###...###.......###...........#########...........",  // 8
        "###.####....###.....####......####.####......###..####.####.####.####...###.....####.####.####.####...........###.#####...........",  // 9
        "#######.....###.....#########..#######.......###...#######...#######....###......#######...#######............###.........###.....",  // 10
        ".#####......###.....#########...#####........###....#####.....#####.....###.......#####.....#####..............########...###.....",  // 11
        "................................................................................................................###...............",  // 12
    }},
}};

constexpr std::array<uint8_t, FontRows * FontColumns> buildFontBitmap() {
    std::array<uint8_t, FontRows * FontColumns> bitmap{};
    for (int band = 0; band < BandCount; ++band) {
        for (int row = 0; row < FontRows; ++row) {
            const std::string_view line = FontBands[band][row];
            // A throw here stops compilation: every line is 130 marks of '#' or '.'.
            if (line.size() != BandColumns) throw "font strip line of the wrong width";
            for (int column = 0; column < BandColumns; ++column) {
                const char mark = line[column];
                if (mark != '#' && mark != '.') throw "font strip mark other than '#' or '.'";
                bitmap[row * FontColumns + band * BandColumns + column] = mark == '#' ? 1 : 0;
            }
        }
    }
    return bitmap;
}

}  // namespace

// Entries are 0 or 1, used as numbers: the big renderer multiplies by them.
constexpr std::array<uint8_t, FontRows * FontColumns> FontBitmap = buildFontBitmap();
static_assert(FontBitmap.size() == 13 * 390);
static_assert(FontCharset.size() == 39);
// The descender of '@' (glyph 38), strip columns 372 to 374 of row 12.
static_assert(FontBitmap[12 * FontColumns + 371] == 0 && FontBitmap[12 * FontColumns + 372] == 1 &&
              FontBitmap[12 * FontColumns + 374] == 1 && FontBitmap[12 * FontColumns + 375] == 0);

namespace {

constexpr int CellWidth = 18;    // pixels (units) a big character box spans
constexpr int CellHeight = 48;
constexpr int CellAdvance = 20;  // units from one character position to the next
constexpr char Blank = ' ';

// Glyph number 1..39 of a character, its 1-based place in FontCharset; 0 for the blank and for
// characters outside the set, which draw nothing but still take their position.
int glyphNumber(char c) {
    if (c == Blank) return 0;
    const size_t place = FontCharset.find(c);
    return place == std::string_view::npos ? 0 : static_cast<int>(place) + 1;
}

// Entry (row, column) of glyph j's 10 x 13 window, which starts at strip column
// (j - 1) * 10 - 1; that column of glyph 1 lies left of the strip and reads as 0.
uint8_t windowSample(int j, int row, int column) {
    const int stripColumn = (j - 1) * 10 - 1 + column;
    if (stripColumn < 0) return 0;
    return FontBitmap[row * FontColumns + stripColumn];
}

// Draws every character of text through plot(sample, cellX, cellY) for k = 1..18 (outer),
// l = 1..48 (inner); the cell positions are the 16-bit sums x + k + 20(i - 1) and y + l.
template <typename Plot>
void drawCells(std::string_view text, int16_t x, int16_t y, Plot plot) {
    const std::string upper = upperCase(std::string(text));
    uint16_t left = static_cast<uint16_t>(x);  // x + 20(i - 1), wrapping like the 16-bit sum
    for (const char c : upper) {
        const int j = glyphNumber(c);
        if (j != 0) {
            for (int k = 1; k <= CellWidth; ++k) {
                for (int l = 1; l <= CellHeight; ++l) {
                    // Window column 0 and 9 get one cell column, 1..8 two; window row 0 three
                    // cell rows, 1..11 four, the descender row one.
                    const uint8_t v = windowSample(j, l / 4, k / 2);
                    plot(v, static_cast<uint16_t>(left + k), static_cast<uint16_t>(y + l));
                }
            }
        }
        left = static_cast<uint16_t>(left + CellAdvance);
    }
}

}  // namespace

void drawBigText(std::string_view text, int16_t x, int16_t y, uint8_t colour, FrameBuffer& buffer) {
    // Every sample is written, so a character clears its whole box around the ink.
    drawCells(text, x, y, [&](uint8_t v, uint16_t cellX, uint16_t cellY) {
        putPixel(static_cast<int16_t>(cellX), static_cast<int16_t>(cellY),
                 static_cast<uint8_t>(colour * v), buffer);
    });
}

void drawHalfText(std::string_view text, int16_t x, int16_t y, uint8_t colour, FrameBuffer& buffer) {
    // Ink only, at half size: the logical shift halves the full-size position, so up to four
    // samples land on one pixel and the background shows between the strokes.
    drawCells(text, x, y, [&](uint8_t v, uint16_t cellX, uint16_t cellY) {
        if (v != 0) {
            putPixel(static_cast<int16_t>(cellX >> 1), static_cast<int16_t>(cellY >> 1), colour, buffer);
        }
    });
}
