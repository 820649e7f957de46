#include "scenes/wavegrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "gfx/triangle.h"
#include "platform/capture/session.h"
#include "platform/machine.h"

namespace {

constexpr int GridFrames = 363;
constexpr uint8_t Backdrop = 60;  // stands in for the backdrop's picture; burns to 50..51
constexpr uint8_t Watched = 200;  // a colour entry the fade is followed on

uint64_t pictureHash(const uint8_t* bytes, size_t n) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

std::set<int> coloursIn(const FrameBuffer& buffer) {
    std::set<int> colours;
    for (uint32_t o = 0; o < PictureBytes; ++o) colours.insert(buffer[o]);
    return colours;
}

// One run of the scene, started on a retrace edge so that the k-th refresh it sees (from 0)
// falls in the wait of frame k + 1: work[1] then holds that frame's rings and work[0] its
// composed picture, while the screen still shows frame k.
struct GridRun {
    std::vector<uint64_t> screenHashes;
    std::vector<std::set<int>> ringColours;  // per frame, from work[1]
    std::vector<std::array<uint8_t, 3>> watchedEntry, whiteEntry;
    std::vector<FrameBuffer> composed;  // work[0] of frames 1..3
    std::vector<FrameBuffer> shown;     // the screen of refreshes 1..3: frames 1..3
    FrameBuffer last{};                 // frame 363, from the refresh after the scene
    std::array<uint8_t, 768> paletteAfter{};
};

GridRun runWaveGrid() {
    GridRun run;
    bool after = false;
    capture::CaptureOptions options;
    options.onRefresh = [&](const capture::Refresh& r) {
        if (std::string(r.scene) == "after" && !after) {
            after = true;
            std::copy(r.screen.begin(), r.screen.end(), run.last.begin());
        }
        if (std::string(r.scene) != "waveGridScene") return;
        const size_t k = run.screenHashes.size();
        run.screenHashes.push_back(pictureHash(r.screen.data(), r.screen.size()));
        run.ringColours.push_back(coloursIn(*work[1]));
        run.watchedEntry.push_back(
            {r.palette[3 * Watched], r.palette[3 * Watched + 1], r.palette[3 * Watched + 2]});
        run.whiteEntry.push_back({r.palette[765], r.palette[766], r.palette[767]});
        if (k < 3) run.composed.push_back(*work[0]);
        if (k >= 1 && k <= 3) {
            FrameBuffer shown{};
            std::copy(r.screen.begin(), r.screen.end(), shown.begin());
            run.shown.push_back(shown);
        }
    };
    capture::CaptureSession session(options);
    setVideoMode(machine::ModeGraphics);
    initToolkit(5);
    for (int i = 0; i < 256; ++i) setPaletteEntry(static_cast<uint8_t>(i), 63, 63, 63);
    setPaletteEntry(Watched, 63, 10, 0);
    fillBuffer(*work[1], Backdrop);
    waitRetrace();
    machine::setScene("waveGridScene");
    waveGridScene();
    machine::setScene("after");
    waitRetrace();
    for (int i = 0; i < 256; ++i)
        getPaletteEntry(static_cast<uint8_t>(i), run.paletteAfter[3 * i],
                        run.paletteAfter[3 * i + 1], run.paletteAfter[3 * i + 2]);
    doneToolkit(5);
    return run;
}

class WaveGridScene : public testing::Test {
protected:
    static void SetUpTestSuite() { run = new GridRun(runWaveGrid()); }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    static GridRun* run;
};
GridRun* WaveGridScene::run = nullptr;

TEST(ZoomQuarter, EachSourcePixelBecomesATwoByTwoBlock) {
    FrameBuffer src{}, dst{};
    for (uint32_t o = 0; o < src.size(); ++o) src[o] = static_cast<uint8_t>(o * 7 + o / 320);
    dst.fill(0xEE);
    zoomQuarter(dst, src);
    struct Case {
        int dx, dy, sx, sy;
    };
    constexpr Case cases[] = {{0, 0, 80, 50},       {1, 1, 80, 50},       {2, 0, 81, 50},
                              {0, 2, 80, 51},       {319, 199, 239, 149}, {318, 198, 239, 149},
                              {160, 100, 160, 100}, {319, 0, 239, 50},    {0, 199, 80, 149}};
    for (auto c : cases)
        EXPECT_EQ(dst[c.dy * 320 + c.dx], src[c.sy * 320 + c.sx])
            << "(" << c.dx << ", " << c.dy << ") from (" << c.sx << ", " << c.sy << ")";
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(dst[y * 320 + x], src[(50 + y / 2) * 320 + 80 + x / 2]) << x << ", " << y;
    for (uint32_t o = PictureBytes; o < dst.size(); ++o) ASSERT_EQ(dst[o], 0xEE) << o;
}

TEST_F(WaveGridScene, RunsThreeHundredSixtyThreeFramesOnePerRefresh) {
    ASSERT_EQ(run->screenHashes.size(), static_cast<size_t>(GridFrames));
    for (int k = 1; k < GridFrames; ++k)
        EXPECT_NE(run->screenHashes[k], run->screenHashes[k - 1]) << "refresh " << k;
    EXPECT_NE(pictureHash(run->last.data(), PictureBytes), run->screenHashes.back());
}

// A row's colour is (1000 - distance) / 16. Row r starts at 100 (r + 1) and comes 10 nearer
// every frame; row 0 reaches 80 in frame 2 and jumps back to 1000 in frame 3.
TEST_F(WaveGridScene, RingRowsTakeTheirColourFromTheirDistance) {
    const std::set<int> expected[] = {
        {0, 6, 13, 19, 25, 31, 38, 44, 50, 56, Backdrop},  // 90 .. 990, over the backdrop
        {0, 1, 7, 13, 20, 26, 32, 38, 45, 51, 57},         // 80 .. 980 on a cleared buffer
        {0, 1, 8, 14, 20, 26, 33, 39, 45, 51},             // row 0 at 1000 draws in 0
    };
    for (int f = 0; f < 3; ++f) {
        std::string got;
        for (int c : run->ringColours[f]) got += std::to_string(c) + " ";
        EXPECT_EQ(run->ringColours[f], expected[f]) << "frame " << f + 1 << ": " << got;
    }
    for (size_t f = 1; f < run->ringColours.size(); ++f)
        ASSERT_LE(*run->ringColours[f].rbegin(), 57) << "frame " << f + 1;
}

// Frame 1 turns the figure with the phases 2, 4, 3 at distance 120 + sin(2) / 5 = 121.
TEST_F(WaveGridScene, FirstFrameFigureUsesFirstPhasesAndDistance) {
    ASSERT_EQ(sinLookup(2) / 5 + 120, 121);
    const auto wobble = static_cast<uint8_t>(sinLookup(3 * 3 + 4) / 20 + 245);
    std::array<int16_t, 466> sx{}, sy{}, depth{};
    for (size_t i = 0; i < FigureMesh.vertices.size(); ++i) {
        const auto& v = FigureMesh.vertices[i];
        rotateProject(v[0], static_cast<int16_t>(v[1] - 40), v[2], wobble, 127, 4, 121, sx[i],
                      sy[i], depth[i]);
    }
    FrameBuffer silhouette{};
    for (const auto& t : FigureMesh.triangles)
        fillTriangle(sx[t[0]], sy[t[0]], sx[t[1]], sy[t[1]], sx[t[2]], sy[t[2]], 1, silhouette);

    const FrameBuffer& frame = run->composed[0];
    int mismatches = 0;
    for (uint32_t o = 0; o < PictureBytes; ++o) {
        const bool figure = frame[o] >= 64;
        if (figure != (silhouette[o] != 0) && ++mismatches <= 5) {
            ADD_FAILURE() << "pixel (" << o % 320 << ", " << o / 320 << ") holds " << int{frame[o]};
        }
        if (figure) {
            ASSERT_LE(frame[o], 88) << o;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The rings of frame 1 are drawn over the backdrop's picture; from frame 2 on work[1] starts
// clear. A smoothed backdrop of 60 reads 50 or more, which smoothed rings (57 at most) never
// reach. Rows 0 and 199 are left unsmoothed and are not counted.
TEST_F(WaveGridScene, OnlyTheFirstFrameShowsTheBackdrop) {
    auto backdropPixels = [](const FrameBuffer& picture) {
        int n = 0;
        for (uint32_t o = 320; o < PictureBytes - 320; ++o)
            n += picture[o] >= 50 && picture[o] < 64;
        return n;
    };
    EXPECT_GT(backdropPixels(run->shown[0]), 1000);
    EXPECT_EQ(backdropPixels(run->shown[1]), 0);
    EXPECT_EQ(backdropPixels(run->shown[2]), 0);
}

// Refresh k shows frame k with the fade steps of frames 301 .. k done: one step per frame
// from frame 301, so 63 steps take every component from 63 to 0.
TEST_F(WaveGridScene, FadesEveryEntryOneStepPerFrameFromFrame301) {
    for (int k = 0; k < GridFrames; ++k) {
        const int steps = std::max(0, k - 300);
        const std::array<uint8_t, 3> watched = {static_cast<uint8_t>(std::max(63 - steps, 0)),
                                                static_cast<uint8_t>(std::max(10 - steps, 0)), 0};
        const auto level = static_cast<uint8_t>(63 - steps);
        EXPECT_EQ(run->watchedEntry[k], watched) << "refresh " << k;
        EXPECT_EQ(run->whiteEntry[k], (std::array<uint8_t, 3>{level, level, level}))
            << "refresh " << k;
    }
    EXPECT_EQ(run->watchedEntry[301], (std::array<uint8_t, 3>{62, 9, 0}));
    for (int i = 0; i < 768; ++i) EXPECT_EQ(run->paletteAfter[i], 0) << "entry " << i / 3;
}

// The figure recedes during the fade: by the last frame it is a speck at the centre.
TEST_F(WaveGridScene, FigureHasRecededByTheLastFrame) {
    int lit = 0;
    for (uint32_t o = 0; o < PictureBytes; ++o) lit += run->last[o] >= 64;
    EXPECT_GT(lit, 0);
    EXPECT_LT(lit, 20);
}

TEST_F(WaveGridScene, SecondRunShowsTheSameFrames) {
    const GridRun again = runWaveGrid();
    EXPECT_EQ(again.screenHashes, run->screenHashes);
}

}  // namespace
