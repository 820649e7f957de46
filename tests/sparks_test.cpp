// The sparks, plasma and lens scene: its random numbers, tables, filters and lens, and a
// whole run on the capture host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include <zlib.h>

#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "scenes/scenes.h"
#include "scenes/sparks.h"

using namespace sparks;  // the scene's steps and state under test

namespace {

// The scene's buffers without a machine behind them: work[0]..work[4] point at zeroed
// blocks for the test and back at whatever they were afterwards.
class SparksBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test may run in a process of its own: the scene's tables are built here,
        // not left to whichever test ran the scene first.
        buildLensTable();
        buildPlasmaWave();
        buildLensPath();
        for (int k = 0; k < 5; ++k) {
            saved_[k] = work[k];
            buffers_[k].fill(0);
            work[k] = &buffers_[k];
        }
    }
    void TearDown() override {
        for (int k = 0; k < 5; ++k) work[k] = saved_[k];
    }

private:
    static inline std::array<FrameBuffer, 5> buffers_;
    FrameBuffer* saved_[5] = {};
};

uint16_t at(int x, int y) { return static_cast<uint16_t>(y * 320 + x); }

}  // namespace

TEST(Random, AdvancesTheStateThenScales) {
    struct Case { uint32_t state; uint16_t n; uint16_t result; uint32_t next; };
    constexpr Case cases[] = {
        {0, 320, 0, 1},
        {3, 320, 30, 404'327'440},
        {404'327'440, 200, 104, 2'235'038'801},
        // The next state is 2^32 - 1: the product needs 48 bits, and n stays unsigned.
        {1'298'181'734, 65'535, 65'534, 4'294'967'295},
        {1'298'181'734, 1, 0, 4'294'967'295},
    };
    for (const Case& c : cases) {
        randSeed = c.state;
        EXPECT_EQ(sparks::random(c.n), c.result) << "state " << c.state << ", n " << c.n;
        EXPECT_EQ(randSeed, c.next) << "state " << c.state;
    }
}

using PlotSpark = SparksBuffers;

TEST_F(PlotSpark, FirstSparkOfTheScene) {
    // From the scene's seed 3 the spark starts at (30, 124) and takes 8 steps; the start
    // point itself is not plotted.
    randSeed = 3;
    plotSpark();
    struct Point { int x, y, brightness; };
    constexpr Point steps[] = {{29, 123, 77}, {32, 125, 67}, {30, 122, 33}, {28, 121, 96},
                               {24, 118, 74}, {23, 117, 17}, {22, 116, 111}, {23, 118, 102}};
    for (const Point& p : steps) EXPECT_EQ((*work[3])[at(p.x, p.y)], p.brightness) << p.x << "," << p.y;
    EXPECT_EQ((*work[3])[at(30, 124)], 0);
    int lit = 0;
    for (uint8_t v : *work[3]) lit += v != 0;
    EXPECT_EQ(lit, 8);
}

TEST_F(PlotSpark, KeepsTheBrighterValue) {
    randSeed = 3;
    (*work[3])[at(29, 123)] = 200;  // brighter than the step's 77
    (*work[3])[at(32, 125)] = 10;   // darker than the step's 67
    plotSpark();
    EXPECT_EQ((*work[3])[at(29, 123)], 200);
    EXPECT_EQ((*work[3])[at(32, 125)], 67);
}

TEST(LensTable, DiscShape) {
    buildLensTable();
    int nonZero = 0;
    uint8_t largest = 0;
    for (int r = 0; r < 80; ++r) {
        for (int c = 0; c < 80; ++c) {
            const uint8_t v = LensTable[r * 80 + c];
            // Obvious reference: distances from the line between the two middle rows/columns.
            const int dr = r >= 40 ? r - 40 : 39 - r;
            const int dc = c >= 40 ? c - 40 : 39 - c;
            const int expected = ((dr * dr + dc * dc) >> 6) + 1;
            EXPECT_EQ(v, expected <= 24 ? expected : 0) << "(" << r << ", " << c << ")";
            EXPECT_EQ(v, LensTable[(79 - r) * 80 + c]) << "rows mirror at " << r << ", " << c;
            EXPECT_EQ(v, LensTable[r * 80 + (79 - c)]) << "columns mirror at " << r << ", " << c;
            nonZero += v != 0;
            if (v > largest) largest = v;
        }
    }
    EXPECT_EQ(nonZero, 4'984);
    EXPECT_EQ(largest, 24);  // the rim
    for (int k : {39 * 80 + 39, 39 * 80 + 40, 40 * 80 + 39, 40 * 80 + 40}) EXPECT_EQ(LensTable[k], 1) << k;
    for (int k : {0, 79, 79 * 80, 79 * 80 + 79}) EXPECT_EQ(LensTable[k], 0) << k;
}

TEST(LensPath, RowsOfTheLens) {
    buildSineTable();
    buildPlasmaWave();
    buildLensPath();
    EXPECT_EQ(LensPath[27], 44);  // the first lens frame's row
    EXPECT_EQ(LensPath[0], 105);
    EXPECT_EQ(LensPath[127], 104);
    uint8_t low = 255, high = 0;
    for (int i = 0; i < 128; ++i) {
        low = std::min(low, LensPath[i]);
        high = std::max(high, LensPath[i]);
    }
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 105);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(PlasmaWave[i], SineTable[i] + 127) << i;
        EXPECT_EQ(LensPath[i], (255 - PlasmaWave[i]) * 7 / 9 + 6) << i;
    }
}

using PlacePicture = SparksBuffers;

TEST_F(PlacePicture, UpsideDownWithOffsetColours) {
    fillBuffer(*work[1], 33);
    FrameBuffer& source = *work[4];
    source[142] = 5;                    // source row 0, column 0 -> row 194
    source[142 + 167] = 127;            // row 0, column 167
    source[142 + 1] = 0;                // 0 keeps the background
    source[142 + 188 * 168 + 2] = 200;  // last source row -> row 6; 200 + 128 wraps to 72
    source[141] = 9;                    // before the block: not read
    source[142 + 189 * 168] = 9;        // after it: not read
    placeImage();
    EXPECT_EQ((*work[1])[at(0, 194)], 133);
    EXPECT_EQ((*work[1])[at(167, 194)], 255);
    EXPECT_EQ((*work[1])[at(1, 194)], 33);
    EXPECT_EQ((*work[1])[at(2, 6)], 72);
    EXPECT_EQ((*work[1])[at(168, 194)], 33);
    int changed = 0;
    for (int o = 1'280; o < 64'000; ++o) changed += (*work[1])[o] != 33;
    EXPECT_EQ(changed, 3);
    for (int o = 0; o < 1'280; ++o) ASSERT_EQ((*work[1])[o], 0) << o;
}

using DrawPlasma = SparksBuffers;

TEST_F(DrawPlasma, FillsOnlyWhereTheLeftByteIsBackgroundOrPlasma) {
    buildPlasmaWave();
    FrameBuffer& picture = *work[1];
    fillBuffer(picture, 33);
    for (int o = 0; o < 1'280; ++o) picture[o] = 0;
    picture[at(10, 100)] = 33;   // pair (10, 11): left byte passes, the picture byte is covered
    picture[at(11, 100)] = 150;
    picture[at(20, 100)] = 150;  // pair (20, 21): left byte fails, the background stays
    picture[at(21, 100)] = 33;
    picture[at(30, 100)] = 32;   // not above 32
    picture[at(40, 100)] = 128;  // negative as a signed byte
    plasmaPhase = 1;
    drawPlasma();

    auto isPlasma = [](uint8_t v) { return v >= 64 && v <= 127; };
    EXPECT_TRUE(isPlasma(picture[at(10, 100)]));
    EXPECT_EQ(picture[at(11, 100)], picture[at(10, 100)]);
    EXPECT_EQ(picture[at(20, 100)], 150);
    EXPECT_EQ(picture[at(21, 100)], 33);
    EXPECT_EQ(picture[at(30, 100)], 32);
    EXPECT_EQ(picture[at(40, 100)], 128);
    for (int x = 0; x < 320; ++x) {
        for (int y : {0, 3}) ASSERT_EQ(picture[at(x, y)], 0) << x << "," << y;
        for (int y : {4, 195, 199}) ASSERT_EQ(picture[at(x, y)], 33) << x << "," << y;
        ASSERT_TRUE(isPlasma(picture[at(x, 5)])) << x;
        ASSERT_TRUE(isPlasma(picture[at(x, 194)])) << x;
    }
    // Pair 0 of row 5 with phase 1: the wave at 68, 4 and 6, plus x = 0 and the phase.
    const int v = (PlasmaWave[68] + PlasmaWave[4] + PlasmaWave[6] + 0 + 1) & 255;
    EXPECT_EQ(picture[at(0, 5)], 64 + (v >> 2));

    // The plasma's own colours pass the test again, so it keeps moving.
    const uint8_t before = picture[at(100, 100)];
    plasmaPhase = 2;
    drawPlasma();
    EXPECT_TRUE(isPlasma(picture[at(100, 100)]));
    int moved = 0;
    for (int y = 5; y < 195; ++y) moved += picture[at(100, y)] != before;
    EXPECT_GT(moved, 0);
}

using BlurSparks = SparksBuffers;

TEST_F(BlurSparks, InPlaceFromTheFirstFilteredByte) {
    FrameBuffer& b = *work[3];
    b[1'600] = 255;    // the pass's first byte: nothing to its left has been rewritten
    b[30'000] = 255;   // further on: its left neighbour is rewritten to 63 first
    for (int x = 10; x <= 20; ++x) {  // a saturated block two rows high
        b[at(x, 150)] = 255;
        b[at(x, 151)] = 255;
    }
    b[100] = 9;        // rows 0..3 are cleared after the pass
    b[1'300] = 9;      // row 4 is neither filtered nor cleared
    b[64'000] = 255;   // past the picture: feeds row 199 and is never written
    blurSparks();

    struct Case { uint16_t offset; uint8_t value; const char* what; };
    const Case cases[] = {
        {1'600, 127, "lone 255 at the first byte"},
        {1'601, 31, "right of it, sees the new 127"},
        {30'000 - 1, 63, "left of the lone 255"},
        {30'000, 142, "lone 255 after its left neighbour became 63"},
        {30'000 + 1, 35, "right of it, sees the new 142"},
        {30'000 - 320, 63, "above it"},
        {at(15, 150), 255, "saturated with saturated neighbours"},
        {at(10, 150), 255, "left end of the block: 127 + 15 + 63 + 63 = 268"},
        {at(15, 151), 255, "bottom row, nothing below: 127 + 63 + 63 = 253"},
        {at(20, 151), 190, "bottom row's right end: 127 + 63 = 190"},
        {100, 0, "top rows cleared"},
        {1'300, 9, "row 4 untouched"},
        {63'680, 63, "row 199 fed from beyond the picture"},
        {64'000, 255, "beyond the picture"},
    };
    for (const Case& c : cases) EXPECT_EQ(b[c.offset], c.value) << c.what << " (offset " << c.offset << ")";
}

using ComposeSparks = SparksBuffers;

TEST_F(ComposeSparks, SaturatedShowsThePicture) {
    fillBuffer(*work[1], 140);
    fillBuffer(*work[4], 77);
    FrameBuffer& sparks = *work[3];
    sparks[2'000] = 255;
    sparks[2'001] = 254;
    sparks[2'002] = 7;
    sparks[1'599] = 255;
    composeSparks();
    EXPECT_EQ((*work[4])[2'000], 140);
    EXPECT_EQ((*work[4])[2'001], 31);
    EXPECT_EQ((*work[4])[2'002], 0);
    EXPECT_EQ((*work[4])[3'000], 0);
    EXPECT_EQ((*work[4])[1'599], 77);  // below offset 1,600: not written
    EXPECT_EQ((*work[4])[64'000], 77);
}

using PresentLowered = SparksBuffers;

TEST_F(PresentLowered, OneRowDownTopBlackBottomKept) {
    fillBuffer(Screen, 201);
    FrameBuffer& source = *work[0];
    for (int o = 0; o < 65'536; ++o) source[o] = static_cast<uint8_t>(o / 320 + 1);
    presentLowered(source);
    for (int y = 0; y < 200; ++y) {
        const uint8_t expected = y <= 5 ? 0 : y <= 190 ? static_cast<uint8_t>(y) : 201;
        for (int x : {0, 319}) ASSERT_EQ(Screen[at(x, y)], expected) << x << "," << y;
    }
}

using DrawLens = SparksBuffers;

TEST_F(DrawLens, BouncesBetween100And297) {
    lensX = 0;
    lensPhase = 26;
    lensMovingLeft = true;  // left over from a run before: the first bounce test clears it
    std::vector<int> seen;
    for (int frame = 220; frame <= 964; ++frame) {
        seen.push_back(lensX);
        drawLens();
        if (frame == 220) {
            EXPECT_EQ(lensY, 44);
        }
    }
    std::vector<int> expected;
    for (int x = 0; x <= 297; ++x) expected.push_back(x);
    for (int x = 296; x >= 100; --x) expected.push_back(x);
    for (int x = 101; x <= 297; ++x) expected.push_back(x);
    for (int x = 296; expected.size() < seen.size(); --x) expected.push_back(x);
    EXPECT_EQ(seen, expected);
}

TEST_F(DrawLens, FirstFrameShowsNothing) {
    // At lensX = 0 every lens column lies left of the screen.
    for (int o = 0; o < 64'000; ++o) (*work[1])[o] = static_cast<uint8_t>(o * 7);
    lensX = 0;
    lensPhase = 26;
    drawLens();
    for (int o = 0; o < 64'000; ++o) ASSERT_EQ((*work[0])[o], (*work[1])[o]) << o;
}

TEST_F(DrawLens, SamplesTheRowNearY) {
    // The picture layer holds its row number in every byte, so each lens pixel shows the row
    // it sampled. Lens top row 105 (phase 0), columns 120..198.
    for (int o = 0; o < 65'536; ++o) (*work[1])[o] = static_cast<uint8_t>(o / 320);
    lensX = 200;
    lensPhase = 255;
    drawLens();
    ASSERT_EQ(lensY, 105);
    struct Case { int x, y, row; const char* what; };
    constexpr Case cases[] = {
        {159, 105, 117, "rim (l = 24), l + Y = 129 fits 16 bits"},
        {159, 144, 133, "centre (l = 1), 145 * 250 = 36,250 would turn negative"},
        {159, 183, 193, "bottom (l = 23), 206 * 250 = 51,500 would turn negative"},
        {120, 105, 105, "outside the disc: unchanged"},
    };
    for (const Case& c : cases) EXPECT_EQ((*work[0])[at(c.x, c.y)], c.row) << c.what;
}

TEST(FadePaletteStep, OneLevelDownExceptEntryZero) {
    capture::CaptureSession session;
    for (int i = 0; i < 256; ++i) {
        setPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i & 63), 63, 0);
    }
    fadePaletteStep();
    uint8_t r, g, b;
    getPaletteEntry(0, r, g, b);
    EXPECT_EQ(r + g + b, 63) << "entry 0 is left alone";
    getPaletteEntry(1, r, g, b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 62);
    EXPECT_EQ(b, 0);
    getPaletteEntry(255, r, g, b);
    EXPECT_EQ(r, 62);
    for (int step = 1; step < 64; ++step) fadePaletteStep();
    for (int i = 1; i < 256; ++i) {
        getPaletteEntry(static_cast<uint8_t>(i), r, g, b);
        ASSERT_EQ(r + g + b, 0) << "entry " << i;
    }
}

namespace {

// A whole run of the scene on the capture host over a made-up picture.
struct SceneRun {
    int sceneRefreshes = 0;
    std::vector<uint32_t> screenCrcs;  // every refresh from the scene's first on
    std::vector<uint32_t> paletteCrcs;
    std::array<uint8_t, 64'000> lastScreen{};
    std::array<uint8_t, 768> lastPalette{};
};

SceneRun runSparksScene() {
    SceneRun run;
    bool recording = false;
    bool inScene = false;
    capture::CaptureOptions options;
    options.onRefresh = [&](const capture::Refresh& r) {
        if (inScene) ++run.sceneRefreshes;
        if (!recording) return;
        run.screenCrcs.push_back(static_cast<uint32_t>(crc32(0, r.screen.data(), static_cast<uInt>(r.screen.size()))));
        run.paletteCrcs.push_back(static_cast<uint32_t>(crc32(0, r.palette.data(), static_cast<uInt>(r.palette.size()))));
        std::copy(r.screen.begin(), r.screen.end(), run.lastScreen.begin());
        std::copy(r.palette.begin(), r.palette.end(), run.lastPalette.begin());
    };
    capture::CaptureSession session(std::move(options));
    setVideoMode(0x13);
    initToolkit(5);
    for (int y = 191; y < 200; ++y)
        for (int x = 0; x < 320; ++x) Screen[at(x, y)] = 250;  // the previous scene's picture
    for (int o = 0; o < 31'941; ++o) (*work[4])[o] = static_cast<uint8_t>((o / 168 + o % 168) % 64);
    waitRetrace();
    recording = inScene = true;
    sparksPlasmaLensScene();
    inScene = false;
    waitRetrace();  // the last frame's scan-out
    recording = false;
    doneToolkit(5);
    setVideoMode(0x03);
    return run;
}

}  // namespace

TEST(SparksPlasmaLensScene, WholeRunOnTheCaptureHost) {
    const SceneRun first = runSparksScene();
    EXPECT_EQ(first.sceneRefreshes, 964);  // one frame per refresh

    for (int x = 0; x < 320; ++x) {
        for (int y = 0; y <= 5; ++y) ASSERT_EQ(first.lastScreen[at(x, y)], 0) << x << "," << y;
        for (int y = 191; y < 200; ++y) ASSERT_EQ(first.lastScreen[at(x, y)], 250) << x << "," << y;
    }
    for (uint8_t c : first.lastPalette) ASSERT_EQ(c, 0);

    // The scene sets its own state at the start: a second run shows the same pictures.
    const SceneRun second = runSparksScene();
    EXPECT_EQ(second.screenCrcs, first.screenCrcs);
    EXPECT_EQ(second.paletteCrcs, first.paletteCrcs);
}
