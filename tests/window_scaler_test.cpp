// The picture in the window: with sharp and integer scaling every VGA row and column is shown
// at the same size, and the picture keeps its place.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/live/window_scaler.h"

namespace {

using machine::Scaling;

// Picture rows (or columns) striped black and white, one pixel each, so that every row's
// size in the window can be read off: the window rows that show pure black or pure white.
struct Drawn {
    int w, h;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

Drawn drawStripes(int w, int h, Scaling scaling, bool rows) {
    std::vector<uint8_t> screen(64'000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>(((rows ? y : x) & 1) + 1);
    std::array<uint32_t, 256> argb{};
    argb[1] = 0xFF000000u;
    argb[2] = 0xFFFFFFFFu;
    Drawn d{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h), 0x12345678u)};
    live::WindowScaler scaler;
    scaler.draw(d.pixels.data(), static_cast<size_t>(w) * 4, w, h, scaling, screen.data(), argb);
    return d;
}

// How many window lines show each picture line purely, along the picture's middle.
std::vector<int> pureRuns(const Drawn& d, bool rows) {
    std::vector<int> runs;
    uint32_t last = 0;
    const int count = rows ? d.h : d.w;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = rows ? d.at(d.w / 2, i) : d.at(i, d.h / 2);
        if (v != 0xFF000000u && v != 0xFFFFFFFFu) {
            last = 0;
            continue;  // a bar, or a blend where two lines meet
        }
        if (v == last) ++runs.back();
        else runs.push_back(1);
        last = v;
    }
    return runs;
}

// How much of the window each picture line covers, in window lines: white lines every
// eighth on black, each white line's light summed across the window near its place.
std::vector<double> coverage(int w, int h, Scaling scaling, bool rows) {
    const int lines = rows ? 200 : 320;
    const live::PictureRect r = live::pictureRect(w, h, scaling);
    const int extent = rows ? r.h : r.w, origin = rows ? r.y : r.x;
    std::vector<double> result(static_cast<size_t>(lines));
    live::WindowScaler scaler;
    std::array<uint32_t, 256> argb{};
    argb[1] = 0xFFFFFFFFu;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int phase = 0; phase < 8; ++phase) {
        std::vector<uint8_t> screen(64'000, 0);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if ((rows ? y : x) % 8 == phase) screen[static_cast<size_t>(y * 320 + x)] = 1;
        scaler.draw(pixels.data(), static_cast<size_t>(w) * 4, w, h, scaling, screen.data(), argb);
        for (int line = phase; line < lines; line += 8) {
            const double centre = origin + (line + 0.5) * extent / lines;
            double light = 0;
            for (int i = std::max(0, int(centre) - 4 * extent / lines); i < std::min(rows ? h : w, int(centre) + 4 * extent / lines + 2); ++i) {
                const uint32_t v = rows ? pixels[static_cast<size_t>(i) * w + w / 2] : pixels[static_cast<size_t>(h / 2) * w + i];
                light += (v & 0xFF) / 255.0;
            }
            result[static_cast<size_t>(line)] = light;
        }
    }
    return result;
}

TEST(WindowScaler, SharpShowsEveryRowAndColumnAtOneSize) {
    struct Case { int w, h; };
    for (const Case c : {Case{640, 480}, Case{800, 600}, Case{1024, 768}, Case{1920, 1080}, Case{1000, 1000}}) {
        for (const bool rows : {true, false}) {
            const live::PictureRect r = live::pictureRect(c.w, c.h, Scaling::Sharp);
            const double size = rows ? r.h / 200.0 : r.w / 320.0;
            const std::vector<double> cover = coverage(c.w, c.h, Scaling::Sharp, rows);
            // To a tenth of a window line (nearest is off by up to half a line, rows of 2 and 3
            // in the default window); the edge lines lose the blend the border cuts off.
            for (size_t i = 1; i + 1 < cover.size(); ++i)
                ASSERT_NEAR(cover[i], size, 0.1) << c.w << "x" << c.h << (rows ? " row " : " column ") << i;
        }
    }
}

TEST(WindowScaler, NearestInTheDefaultWindowGivesRowsOfTwoSizes) {
    // What sharp mends: 480 window rows for 200 picture rows, 2 or 3 each.
    const std::vector<int> runs = pureRuns(drawStripes(640, 480, Scaling::Nearest, true), true);
    std::map<int, int> sizes;
    for (int r : runs) ++sizes[r];
    EXPECT_EQ(sizes, (std::map<int, int>{{2, 120}, {3, 80}}));
}

TEST(WindowScaler, IntegerIsAWholeMultipleCentredWithBlackAround) {
    struct Case { int w, h, k, m; };
    for (const Case c : {Case{640, 480, 2, 2}, Case{1280, 960, 3, 4}, Case{1920, 1080, 4, 5}, Case{300, 150, 1, 1}}) {
        const live::PictureRect r = live::pictureRect(c.w, c.h, Scaling::Integer);
        EXPECT_EQ(r.w, std::min(320 * c.k, c.w)) << c.w << "x" << c.h;
        EXPECT_EQ(r.h, std::min(200 * c.m, c.h)) << c.w << "x" << c.h;
        EXPECT_EQ(r.x, (c.w - r.w) / 2);
        EXPECT_EQ(r.y, (c.h - r.h) / 2);
        if (c.w < 320 || c.h < 200) continue;
        const Drawn d = drawStripes(c.w, c.h, Scaling::Integer, true);
        EXPECT_EQ(d.at(0, 0), 0u) << "black around";
        for (int y = 0; y < r.h; ++y)
            ASSERT_EQ(d.at(c.w / 2, r.y + y), (y / c.m) & 1 ? 0xFFFFFFFFu : 0xFF000000u) << c.w << "x" << c.h << " row " << y;
    }
}

// A window keeps the picture drawn last, and only what changed is drawn again: the result is
// the same as a whole draw of the new picture, after a few rows change (the first, the last,
// two neighbours), after a colour changes, and after invalidate() on a window whose pixels
// were lost.
TEST(WindowScaler, DrawingWhatChangedGivesTheWholePicture) {
    struct Case { int w, h; Scaling scaling; };
    for (const Case c : {Case{640, 480, Scaling::Sharp}, Case{800, 600, Scaling::Sharp}, Case{1000, 1000, Scaling::Sharp},
                         Case{640, 480, Scaling::Nearest}, Case{1280, 960, Scaling::Integer}}) {
        std::vector<uint8_t> screen(64'000);
        for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i * 7 + i / 320);
        std::array<uint32_t, 256> argb{};
        for (uint32_t i = 0; i < 256; ++i) argb[i] = 0xFF000000u | i * 0x010307u;
        const size_t pixels = static_cast<size_t>(c.w) * static_cast<size_t>(c.h);
        std::vector<uint32_t> kept(pixels), whole(pixels);
        live::WindowScaler scaler;
        const auto same = [&](const char* step) {
            live::WindowScaler fresh;
            std::fill(whole.begin(), whole.end(), 0x12345678u);
            fresh.draw(whole.data(), static_cast<size_t>(c.w) * 4, c.w, c.h, c.scaling, screen.data(), argb);
            scaler.draw(kept.data(), static_cast<size_t>(c.w) * 4, c.w, c.h, c.scaling, screen.data(), argb);
            EXPECT_TRUE(kept == whole) << c.w << "x" << c.h << " " << static_cast<int>(c.scaling) << ": " << step;
        };
        same("the first picture");
        for (int row : {0, 57, 58, 199}) screen[static_cast<size_t>(row * 320 + 100)] ^= 0x55;
        same("rows changed");
        argb[screen[0]] ^= 0x00FFFFFFu;
        same("a colour changed");
        std::fill(kept.begin(), kept.end(), 0u);
        scaler.invalidate();
        same("the window's pixels lost");
    }
}

}  // namespace
