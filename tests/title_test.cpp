#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "platform/capture/session.h"
#include "platform/machine.h"
#include "scenes/scenes.h"
#include "scenes/title.h"

namespace {

FrameBuffer& scratch(int n) {
    static std::array<FrameBuffer, 3> buffers;
    return buffers[n];
}

uint64_t fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 14'695'981'039'346'656'037u;
    for (uint8_t b : bytes) h = (h ^ b) * 1'099'511'628'211u;
    return h;
}

}  // namespace

// Each pixel of row 198 sees row 199 as it was and its left neighbour as just written; the last
// one's right neighbour is the first byte of row 199.
TEST(BurnFilter, BottomRowRisesOneRow) {
    FrameBuffer& b = scratch(0);
    b.fill(0);
    std::memset(&b[199 * 320], 255, 320);
    burnFilter(b);
    const uint8_t* row198 = &b[198 * 320];
    EXPECT_EQ(row198[0], 127);
    EXPECT_EQ(row198[1], 142);
    EXPECT_EQ(row198[2], 144);
    for (int x = 3; x <= 318; ++x) ASSERT_EQ(row198[x], 145) << x;
    EXPECT_EQ(row198[319], 176);
    for (int p = 0; p < 198 * 320; ++p) ASSERT_EQ(b[p], 0) << "offset " << p;
    for (int p = 199 * 320; p < 200 * 320; ++p) ASSERT_EQ(b[p], 255) << "offset " << p;
    for (size_t p = 64'000; p < b.size(); ++p) ASSERT_EQ(b[p], 0) << "offset " << p;
}

TEST(BurnFilter, LeavesRowsZeroAndLastAndTheTail) {
    FrameBuffer& b = scratch(0);
    std::mt19937 random(7);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    const FrameBuffer before = b;
    burnFilter(b);
    for (int p = 0; p < 320; ++p) ASSERT_EQ(b[p], before[p]) << "offset " << p;
    for (size_t p = 199 * 320; p < b.size(); ++p) ASSERT_EQ(b[p], before[p]) << "offset " << p;

    b.fill(0);
    burnFilter(b);
    for (size_t p = 0; p < b.size(); ++p) ASSERT_EQ(b[p], 0) << "offset " << p;
}

TEST(TitleShift, NonZeroBytesUpToOffset64000) {
    struct Case { uint8_t before, after; };
    constexpr Case cases[] = {{0, 0}, {1, 181}, {75, 255}, {76, 0}, {255, 179}};
    for (const Case& c : cases) {
        FrameBuffer& b = scratch(0);
        b.fill(c.before);
        titleShift(b);
        EXPECT_EQ(b[0], c.after) << int{c.before};
        EXPECT_EQ(b[64'000], c.after) << int{c.before};
        EXPECT_EQ(b[64'001], c.before) << int{c.before};
        EXPECT_EQ(b[65'535], c.before) << int{c.before};
    }
}

TEST(TitleStretch, BounceDivisors) {
    struct Case { int16_t a; double s; };
    constexpr Case cases[] = {{38, 9.0895}, {41, 10.2977}, {51, 10.2394}, {57, 8.9572}, {100, 9.6540}};
    for (const Case& c : cases) EXPECT_NEAR(titleStretch(c.a), c.s, 5e-5) << "a = " << c.a;
    EXPECT_DOUBLE_EQ(titleStretch(46), 10 + 60.0 / 46);  // cosine exactly 1
}

// 10 * d / s halfway between two integers goes to the even one.
TEST(TitleSourceDistance, TiesGoToEven) {
    struct Case { double s; int16_t d, f; };
    const Case cases[] = {
        {4, 1, 2}, {4, 3, 8}, {8, 2, 2}, {8, 6, 8},
        {titleStretch(46), 13, 12}, {titleStretch(46), 39, 34},
        {2, 9, 45}, {2, 10, 50}, {titleStretch(57), 44, 49},
    };
    for (const Case& c : cases) EXPECT_EQ(titleSourceDistance(c.d, c.s), c.f) << "s " << c.s << " d " << c.d;
}

// Source row r holds r (row 0 holds 0 and is never used), with a hole at column 7; the target
// starts at 9. Target row 85 +- d shows source row 50 +- f; rows with f >= 50 stay 9.
TEST(TitlePasteBand, BandRowsAndHoles) {
    struct Case { double s; int firstRow, lastRow; };
    const Case cases[] = {{2, 76, 94},   {5, 61, 109},  {8, 46, 124},           {titleStretch(38), 41, 129},
                          {titleStretch(41), 35, 135}, {titleStretch(57), 41, 129}, {titleStretch(100), 38, 132}};
    FrameBuffer& source = scratch(0);
    source.fill(0);
    for (int r = 1; r < 200; ++r) std::memset(&source[r * 320], r, 320);
    for (int r = 0; r < 200; ++r) source[r * 320 + 7] = 0;
    for (const Case& c : cases) {
        FrameBuffer& target = scratch(1);
        target.fill(9);
        titlePasteBand(source, target, c.s);
        for (int y = 0; y < 200; ++y) {
            const int d = y - 85;
            const bool inBand = y >= c.firstRow && y <= c.lastRow;
            const int f = titleSourceDistance(static_cast<int16_t>(d < 0 ? -d : d), c.s);
            const int sourceRow = d < 0 ? 50 - f : 50 + f;
            for (int x = 1; x < 320; ++x) {
                const uint8_t want = inBand && x != 7 ? static_cast<uint8_t>(sourceRow) : 9;
                ASSERT_EQ(target[y * 320 + x], want) << "s " << c.s << " pixel " << x << "," << y;
            }
            // Byte 320 of the band row above is column 0 of this row, from the row below its source.
            uint8_t want0 = 9;
            if (y - 1 >= c.firstRow && y - 1 <= c.lastRow) {
                const int dAbove = y - 1 - 85;
                const int fAbove = titleSourceDistance(static_cast<int16_t>(dAbove < 0 ? -dAbove : dAbove), c.s);
                want0 = static_cast<uint8_t>((dAbove < 0 ? 50 - fAbove : 50 + fAbove) + 1);
            }
            EXPECT_EQ(target[y * 320], want0) << "s " << c.s << " row " << y;
        }
    }
}

namespace {

struct TitleRun {
    std::vector<uint64_t> cycles;       // scan-out start of each refresh
    std::vector<uint64_t> screenHash;   // of its 64,000 visible bytes
    std::vector<uint8_t> firstScreen;
    std::array<uint8_t, 768> firstPalette{};
    FrameBuffer name;                   // the burnt name left in work[1]
};

// The scene on a fresh machine, with one more tick afterwards so its last step is shown too.
const TitleRun& titleRun() {
    static const TitleRun run = [] {
        TitleRun r;
        capture::CaptureOptions options;
        options.onRefresh = [&](const capture::Refresh& refresh) {
            if (r.cycles.empty()) {
                r.firstScreen.assign(refresh.screen.begin(), refresh.screen.end());
                std::copy(refresh.palette.begin(), refresh.palette.end(), r.firstPalette.begin());
            }
            r.cycles.push_back(refresh.cycles);
            r.screenHash.push_back(fnv1a(refresh.screen));
        };
        capture::CaptureSession session(options);
        setVideoMode(machine::ModeGraphics);
        initToolkit(5);
        titleScene();
        r.name = *work[1];
        waitTick();
        doneToolkit(5);
        return r;
    }();
    return run;
}

}  // namespace

// Nothing is on screen before the first step, and the first waitTick returns at once: the very
// first picture is the name's band on black, target rows 85 +- d showing source rows 50 +- 5d.
TEST(TitleScene, FirstPictureIsTheNameBandOnly) {
    const TitleRun& run = titleRun();
    ASSERT_FALSE(run.firstScreen.empty());
    int inked = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t v = run.firstScreen[y * 320 + x];
            const int offset = y * 320 + x;
            if (offset < 76 * 320 + 1 || offset > 94 * 320 + 320) {
                ASSERT_EQ(v, 0) << "pixel " << x << "," << y;
                continue;
            }
            inked += v != 0;
            if (x == 0) continue;
            const int d = y - 85;
            const int sourceRow = 50 + 5 * d;
            ASSERT_EQ(v, run.name[sourceRow * 320 + x]) << "pixel " << x << "," << y;
        }
    }
    EXPECT_GT(inked, 1000);
}

// 140 pictures, each new one in the first refresh after a system tick (one per 65,536 cycles).
TEST(TitleScene, OneStepPerTick) {
    const TitleRun& run = titleRun();
    std::vector<size_t> changes;
    uint64_t shown = fnv1a(std::vector<uint8_t>(64'000, 0));
    for (size_t i = 0; i < run.screenHash.size(); ++i) {
        if (run.screenHash[i] != shown) changes.push_back(i);
        shown = run.screenHash[i];
    }
    ASSERT_EQ(changes.size(), 140u);
    EXPECT_EQ(changes[0], 0u);
    for (size_t k = 1; k < changes.size(); ++k) {
        const size_t i = changes[k];
        EXPECT_GE(run.cycles[i], 65'536 * k) << "step " << k;
        EXPECT_LT(run.cycles[i - 1], 65'536 * k) << "step " << k;
    }
}

TEST(TitleScene, RampsAreSetBeforeTheFirstPicture) {
    const TitleRun& run = titleRun();
    struct Case { int entry; uint8_t red, green, blue; };
    constexpr Case cases[] = {{1, 0, 0, 0},       {2, 1, 1, 1},      {127, 63, 63, 63},
                              {129, 20, 11, 0},   {153, 32, 23, 12}, {191, 51, 42, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(run.firstPalette[c.entry * 3 + 0], c.red) << c.entry;
        EXPECT_EQ(run.firstPalette[c.entry * 3 + 1], c.green) << c.entry;
        EXPECT_EQ(run.firstPalette[c.entry * 3 + 2], c.blue) << c.entry;
    }
}
