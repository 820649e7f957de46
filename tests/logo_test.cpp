#include "scenes/logo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "gfx/triangle.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "scenes/painter.h"

namespace {

using Picture = std::array<uint8_t, 64'000>;
using Rgb = std::array<uint8_t, 3>;

struct Box {
    int left = 320, top = 200, right = -1, bottom = -1;
};

Box inkBox(const Picture& picture) {
    Box box;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (picture[y * 320 + x] != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

Rgb entry(const capture::Refresh& r, int i) {
    return {r.palette[3 * i], r.palette[3 * i + 1], r.palette[3 * i + 2]};
}

// The zoom and the flash as the finale runs them, on a black screen with entry 0 black.
// The zoom starts just after a tick has been taken, so its first frame stays up a whole tick.
struct LogoRun {
    std::vector<Picture> zoomFrames;  // each picture the zoom put up, in order
    int zoomRefreshes = 0;
    std::vector<Picture> flashScreens;
    std::vector<Rgb> flashBackground, flashSilhouette;  // entries 0 and 15 of each refresh
    std::array<Rgb, 256> paletteAfter{};
    Picture work0After{}, screenAfter{};
};

LogoRun runLogo() {
    LogoRun run;
    bool settled = false;
    capture::CaptureOptions options;
    options.onRefresh = [&](const capture::Refresh& r) {
        const std::string scene = r.scene;
        Picture picture;
        std::copy(r.screen.begin(), r.screen.end(), picture.begin());
        if (scene == "logoZoom") {
            ++run.zoomRefreshes;
            if (run.zoomFrames.empty() || run.zoomFrames.back() != picture)
                run.zoomFrames.push_back(picture);
        } else if (scene == "logoFlash" || (scene == "after" && !settled)) {
            settled = scene == "after";
            run.flashScreens.push_back(picture);
            run.flashBackground.push_back(entry(r, 0));
            run.flashSilhouette.push_back(entry(r, 15));
        }
    };
    capture::CaptureSession session(options);
    setVideoMode(machine::ModeGraphics);
    initToolkit(5);
    for (int i = 0; i < 256; ++i) setPaletteEntry(static_cast<uint8_t>(i), 0, 0, 0);
    waitTick();
    machine::setScene("logoZoom");
    logoZoom();
    machine::setScene("logoFlash");
    logoFlash();
    machine::setScene("after");
    waitRetrace();
    for (int i = 0; i < 256; ++i) {
        auto& e = run.paletteAfter[i];
        getPaletteEntry(static_cast<uint8_t>(i), e[0], e[1], e[2]);
    }
    std::copy_n(work[0]->begin(), 64'000, run.work0After.begin());
    std::copy_n(Screen.begin(), 64'000, run.screenAfter.begin());
    doneToolkit(5);
    return run;
}

class LogoScene : public testing::Test {
protected:
    static void SetUpTestSuite() { run = new LogoRun(runLogo()); }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    static LogoRun* run;
};
LogoRun* LogoScene::run = nullptr;

// 117 frames, each held for one tick (3 or 4 refreshes at 70 Hz against 18.2 Hz).
TEST_F(LogoScene, ZoomShowsOneHundredSeventeenFramesOnePerTick) {
    ASSERT_EQ(run->zoomFrames.size(), 117u);
    EXPECT_GE(run->zoomRefreshes, 117 * 3);
    EXPECT_LE(run->zoomRefreshes, 117 * 4);
}

// The logo grows from a speck at the centre to its full size, 5 pixels right of the centre
// column 159 of the projection.
TEST_F(LogoScene, ZoomSitsFivePixelsRightOfCentre) {
    const Box first = inkBox(run->zoomFrames.front());
    EXPECT_GE(first.left, 162);
    EXPECT_LE(first.right, 166);
    EXPECT_GE(first.top, 98);
    EXPECT_LE(first.bottom, 100);
    const Box last = inkBox(run->zoomFrames.back());
    EXPECT_GE(last.left, 70);
    EXPECT_LE(last.right, 258);
    EXPECT_GE(last.top, 34);
    EXPECT_LE(last.bottom, 164);
    // Full size: the ink reaches near the edges the vertices give.
    EXPECT_LE(last.left, 75);
    EXPECT_GE(last.right, 250);
}

// The last frame, drawn here from the mesh: keys from the first two corners, farthest first,
// colour by place (five places to a colour, 1 to 57), angle 193 and distance 137.
TEST_F(LogoScene, LastZoomFrameColoursTrianglesByTheirPlace) {
    constexpr size_t V = 144, T = 284;
    std::array<int16_t, V> sx{}, sy{}, depth{};
    for (size_t v = 0; v < V; ++v) {
        const auto& p = LogoMesh.vertices[v];
        rotateProject(p[0], p[1], p[2], static_cast<uint8_t>(256 - 193), 0, 0, 137 - 10, sx[v],
                      sy[v], depth[v]);
    }
    for (size_t t = 0; t < T; ++t) {
        const auto& c = LogoMesh.triangles[t];
        DepthKeys[t] = static_cast<int8_t>((depth[c[0]] + depth[c[1]]) / 2);
        DrawOrder[t] = static_cast<uint16_t>(t);
    }
    sortDepthKeys(0, T - 1);
    FrameBuffer expected{};
    for (size_t k = 0; k < T; ++k) {
        const auto& c = LogoMesh.triangles[DrawOrder[k]];
        fillTriangle(static_cast<int16_t>(sx[c[0]] + 5), sy[c[0]],
                     static_cast<int16_t>(sx[c[1]] + 5), sy[c[1]],
                     static_cast<int16_t>(sx[c[2]] + 5), sy[c[2]], static_cast<uint16_t>(k / 5 + 1),
                     expected);
    }
    const Picture& last = run->zoomFrames.back();
    int mismatches = 0;
    for (int o = 0; o < 64'000; ++o)
        if (last[o] != expected[o] && ++mismatches <= 5) {
            ADD_FAILURE() << "pixel (" << o % 320 << ", " << o / 320 << "): " << int{last[o]}
                          << ", expected " << int{expected[o]};
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(*std::max_element(last.begin(), last.end()), 57);
}

TEST_F(LogoScene, EveryZoomFrameKeepsToTheGreenRamp) {
    for (size_t f = 0; f < run->zoomFrames.size(); ++f)
        ASSERT_EQ(*std::max_element(run->zoomFrames[f].begin(), run->zoomFrames[f].end()), 57)
            << "frame " << f + 1;  // the nearest triangle is drawn last, always visible
}

// Every lit pixel of the zoom's last frame becomes 15, the rest stays 0, on the screen and in
// work[0] alike.
TEST_F(LogoScene, FlashTurnsTheLogoIntoOneSilhouette) {
    const Picture& logo = run->zoomFrames.back();
    for (int o = 0; o < 64'000; ++o) {
        const uint8_t expected = logo[o] != 0 ? 15 : 0;
        ASSERT_EQ(run->screenAfter[o], expected) << "pixel (" << o % 320 << ", " << o / 320 << ")";
        ASSERT_EQ(run->work0After[o], expected) << "pixel (" << o % 320 << ", " << o / 320 << ")";
    }
    for (const Picture& shown : run->flashScreens) ASSERT_EQ(shown, run->screenAfter);
}

// The background goes from white to black one level per refresh, 64 levels; the silhouette
// stays white until the grey ramp leaves it at 60.
TEST_F(LogoScene, FlashFadesTheBackgroundFromWhiteToBlack) {
    std::vector<Rgb> background = run->flashBackground;
    std::vector<Rgb> silhouette = run->flashSilhouette;
    ASSERT_GE(background.size(), 64u);
    if (background.size() == 65) {  // a refresh that came up before the first retrace edge
        EXPECT_EQ(background[0], (Rgb{63, 63, 63}));
        background.erase(background.begin());
        silhouette.erase(silhouette.begin());
    }
    ASSERT_EQ(background.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        const auto level = static_cast<uint8_t>(63 - i);
        EXPECT_EQ(background[i], (Rgb{level, level, level})) << "refresh " << i;
        const Rgb white = {63, 63, 63}, lightGrey = {60, 60, 60};
        EXPECT_EQ(silhouette[i], i < 63 ? white : lightGrey) << "refresh " << i;
    }
}

TEST_F(LogoScene, FlashLeavesAGreyRampOverTheGreenOne) {
    for (int i = 0; i < 16; ++i) {
        const auto grey = static_cast<uint8_t>(4 * i);
        EXPECT_EQ(run->paletteAfter[i], (Rgb{grey, grey, grey})) << "entry " << i;
    }
    for (int i = 16; i < 64; ++i) {
        const auto half = static_cast<uint8_t>(i >> 1);
        EXPECT_EQ(run->paletteAfter[i], (Rgb{half, static_cast<uint8_t>(i), half}))
            << "entry " << i;
    }
}

TEST_F(LogoScene, SecondRunShowsTheSameFrames) {
    const LogoRun again = runLogo();
    EXPECT_EQ(again.zoomFrames, run->zoomFrames);
    EXPECT_EQ(again.flashBackground, run->flashBackground);
}

}  // namespace
