#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "scenes/scenes.h"
#include "scenes/tunnel.h"

namespace {

using Picture = std::array<uint8_t, 64'000>;

// A wall whose texels differ from row to row and column to column, with values on both
// sides of 200, so that a wrong row, column or darkening shows.
uint8_t wallTexel(int r, int u) { return static_cast<uint8_t>(((3 * u + 7 * r) & 0x7F) << 1); }

// Frames whose refreshes are kept whole: the first, the last with scroll 1, the first
// with scroll 159, the last.
constexpr int KeptFrames[] = {0, 157, 158, 499};

// One run of the scene over the known wall, shared by the checks below.
struct TunnelRun {
    FrameBuffer distance{}, angle{}, wall{};
    int refreshes = 0;
    int unchanged = 0;  // tunnel refreshes equal to the one before
    bool firstIsOldScreen = false;
    std::map<int, Picture> frames;
    std::array<uint8_t, 768> palette{};
};

const TunnelRun& tunnelRun() {
    static const std::unique_ptr<TunnelRun> run = [] {
        auto result = std::make_unique<TunnelRun>();
        bool recording = false;
        Picture previous{};
        capture::CaptureOptions options;
        options.onRefresh = [&](const capture::Refresh& r) {
            if (!recording) return;
            // Refresh 0 of the recording still shows the screen from before the scene;
            // refresh k shows frame k - 1.
            const int k = result->refreshes++;
            if (k == 0) {
                result->firstIsOldScreen = std::all_of(r.screen.begin(), r.screen.end(),
                                                    [](uint8_t b) { return b == 0; });
            } else if (k >= 2 && std::equal(r.screen.begin(), r.screen.end(), previous.begin())) {
                ++result->unchanged;
            }
            std::copy(r.screen.begin(), r.screen.end(), previous.begin());
            for (int f : KeptFrames) {
                if (k == f + 1) std::copy(r.screen.begin(), r.screen.end(), result->frames[f].begin());
            }
            std::copy(r.palette.begin(), r.palette.end(), result->palette.begin());
        };
        capture::CaptureSession session(std::move(options));
        setVideoMode(machine::ModeGraphics);
        initToolkit(5);
        for (int r = 0; r < 200; ++r) {
            for (int u = 0; u < 320; ++u) (*work[2])[r * 320 + u] = wallTexel(r, u);
        }
        result->wall = *work[2];
        waitRetrace();
        recording = true;
        tunnelScene();
        waitRetrace();  // lets the last frame reach a refresh
        recording = false;
        result->distance = *work[0];
        result->angle = *work[1];
        doneToolkit(5);
        return result;
    }();
    return *run;
}

TEST(TunnelScene, FiveHundredRefreshesEachANewPicture) {
    const TunnelRun& run = tunnelRun();
    EXPECT_TRUE(run.firstIsOldScreen);
    EXPECT_EQ(run.refreshes, 1 + 500);
    EXPECT_EQ(run.unchanged, 0);
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(run.palette[3 * k], 0) << k;
        ASSERT_EQ(run.palette[3 * k + 1], k >> 2) << k;
        ASSERT_EQ(run.palette[3 * k + 2], k >> 2) << k;
    }
}

TEST(TunnelScene, FramesSampleTheWallByDistanceAndAngle) {
    const TunnelRun& run = tunnelRun();
    for (int f : KeptFrames) {
        // Twist from the time before it is advanced; scroll 158, 157, ..., 1, 159, ...
        const int twist = tunnelTwistAt(static_cast<uint16_t>(f));
        const int scroll = (f + 1) % 159 == 0 ? 159 : 159 - (f + 1) % 159;
        const Picture& shown = run.frames.at(f);
        int wrong = 0;
        for (int e = 0; e < 64'000 && wrong < 5; e += 2) {
            const int d = run.distance[e];
            const int u = (d + 4 * scroll) % 320;
            const int r = (200 * ((run.angle[e] + twist) & 255)) >> 8;
            const int t = run.wall[r * 320 + u];
            const int p = d >= 100 ? t : std::max(t + 2 * d - 200, 0);
            if (shown[e] != p || shown[e + 1] != p) {
                ++wrong;
                ADD_FAILURE() << "frame " << f << " offset " << e << ": D " << d << " A "
                              << int(run.angle[e]) << " shows " << int(shown[e]) << ","
                              << int(shown[e + 1]) << ", expected " << p;
            }
        }
    }
    // Frame 158 scrolls by 159: at (0, 99), D = 183 and u = 819 comes down twice, to 179.
    const int e = 99 * 320;
    ASSERT_EQ(run.distance[e], 183);
    const int r = (200 * ((run.angle[e] + tunnelTwistAt(158)) & 255)) >> 8;
    EXPECT_EQ(run.frames.at(158)[e], wallTexel(r, 179));
}

TEST(TunnelScene, DistanceTable) {
    const FrameBuffer& d = tunnelRun().distance;
    auto at = [&](int x, int y) { return int(d[y * 320 + x]); };
    struct Case { int x, y, value; };
    constexpr Case cases[] = {
        {159, 99, 0}, {160, 99, 0}, {159, 100, 0}, {160, 100, 0},  // round the centre point
        {158, 99, 2}, {161, 100, 2},                               // one pixel further out
        {0, 99, 183}, {319, 100, 183},                             // a = 159, b = 0
        {0, 0, 178}, {319, 0, 178}, {0, 199, 178}, {319, 199, 178},
    };
    for (auto c : cases) EXPECT_EQ(at(c.x, c.y), c.value) << c.x << "," << c.y;
    int asymmetric = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (at(x, y) != at(319 - x, y) || at(x, y) != at(x, 199 - y)) ++asymmetric;
        }
    }
    EXPECT_EQ(asymmetric, 0);
    EXPECT_EQ(*std::max_element(d.begin(), d.begin() + 64'000), 183);
}

TEST(TunnelScene, AngleTable) {
    const FrameBuffer& a = tunnelRun().angle;
    auto at = [&](int x, int y) { return int(a[y * 320 + x]); };
    struct Case { int x, y, value; };
    constexpr Case cases[] = {
        {0, 0, 0},     {160, 100, 0},   {160, 0, 39},   {319, 0, 79},  {319, 100, 103},
        {319, 199, 128}, {160, 199, 167}, {0, 199, 207}, {0, 100, 231},
    };
    for (auto c : cases) EXPECT_EQ(at(c.x, c.y), c.value) << c.x << "," << c.y;

    // Clockwise round the border from the top-left corner the codes never fall, until the
    // last two lines come back round to 0.
    std::vector<int> border;
    for (int i = 0; i <= 319; ++i) border.push_back(at(i, 0));
    for (int i = 0; i <= 199; ++i) border.push_back(at(319, i));
    for (int i = 0; i <= 319; ++i) border.push_back(at(319 - i, 199));
    for (int i = 0; i <= 197; ++i) border.push_back(at(0, 199 - i));
    EXPECT_TRUE(std::is_sorted(border.begin(), border.end()));
    EXPECT_EQ(border.back(), 255);
    EXPECT_EQ(at(0, 1), 0);
}

TEST(TunnelTwist, SwingsWithTime) {
    struct Case { uint16_t time; int16_t twist; };
    constexpr Case cases[] = {{0, 0}, {1, 5}, {10, 45}, {50, -17}};
    for (auto c : cases) EXPECT_EQ(tunnelTwistAt(c.time), c.twist) << c.time;
    for (uint16_t t = 0; t < 500; ++t) {
        ASSERT_LE(std::abs(tunnelTwistAt(t)), 100) << t;
    }
}

TEST(TunnelShade, FarCentreDarkened) {
    struct Case { uint8_t distance, texel, shown; };
    constexpr Case cases[] = {
        {0, 254, 54}, {0, 200, 0}, {0, 198, 0}, {0, 0, 0},  // below 200 nothing shows at D = 0
        {99, 254, 252}, {99, 2, 0}, {99, 1, 0},               // 2 darker at D = 99
        {100, 7, 7}, {100, 254, 254}, {183, 0, 0},            // unchanged from D = 100 on
    };
    for (auto c : cases) {
        EXPECT_EQ(tunnelShade(c.distance, c.texel), c.shown)
            << "D " << int(c.distance) << " texel " << int(c.texel);
    }
}

TEST(TunnelColumn, ReducedUntilOnTheWall) {
    struct Case { uint8_t distance; uint16_t scroll, column; };
    constexpr Case cases[] = {
        {183, 159, 179},  // 819: reduced twice
        {0, 159, 316}, {0, 80, 0}, {19, 75, 319}, {0, 1, 4}, {183, 1, 187}, {100, 55, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(tunnelColumn(c.distance, c.scroll), c.column)
            << "D " << int(c.distance) << " scroll " << c.scroll;
    }
}

TEST(DrawLine, EitherDirectionSetsTheSamePixels) {
    capture::CaptureSession session;
    initToolkit(5);
    struct Case { int16_t x1, y1, x2, y2; };
    constexpr Case cases[] = {
        {160, 100, 0, 0},   {160, 100, 319, 37}, {160, 100, 17, 199}, {10, 50, 12, 10},
        {0, 199, 319, 0},   {5, 5, 5, 50},       {100, 20, 30, 21},   {160, 100, 0, 99},
    };
    for (auto c : cases) {
        fillBuffer(*work[1], 0);
        drawLine(c.x1, c.y1, c.x2, c.y2, 9);
        const FrameBuffer forward = *work[1];
        fillBuffer(*work[1], 0);
        drawLine(c.x2, c.y2, c.x1, c.y1, 9);
        EXPECT_TRUE(*work[1] == forward) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
        const int major = std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1));
        EXPECT_EQ(std::count(forward.begin(), forward.end(), 9), major + 1)
            << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
        EXPECT_EQ(forward[c.y1 * 320 + c.x1], 9);
        EXPECT_EQ(forward[c.y2 * 320 + c.x2], 9);
    }
    // Level lines take the plain path, from the smaller x to the larger.
    fillBuffer(*work[1], 0);
    drawLine(50, 10, 40, 10, 7);
    EXPECT_EQ(std::count(work[1]->begin(), work[1]->end(), 7), 11);
    EXPECT_EQ((*work[1])[10 * 320 + 40], 7);
    EXPECT_EQ((*work[1])[10 * 320 + 50], 7);
    doneToolkit(5);
}

}  // namespace
