// The backdrop scene: picture names, doubling, the name's turn, depth order and colours, and
// a whole run on the capture host over pictures written for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include <unistd.h>

#include "assets/image.h"
#include "assets/meshes.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "scenes/backdrop.h"
#include "scenes/scenes.h"

namespace {

// Offset of pixel (x, y) in a 320-byte-wide buffer; the largest, (319, 199), is 63,999, so it fits
// in 16 bits.
uint16_t at(int x, int y) { return static_cast<uint16_t>(y * 320 + x); }

// The scene's buffers without a machine behind them.
class BackdropBuffers : public ::testing::Test {
protected:
    // Each work pointer is saved and pointed at a zeroed buffer of the fixture, so the scene
    // functions under test read and write only these; TearDown puts the saved pointers back.
    void SetUp() override {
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
    // Static, so the five buffers are shared by every test of the fixture rather than held in each
    // test object; SetUp clears them to 0 before each test.
    static inline std::array<FrameBuffer, 5> buffers_;
    FrameBuffer* saved_[5] = {};
};

}  // namespace

// The name is frame % 46 followed by ".kwi": 46 and 92 give 0, and 200 gives 200 - 184 = 16.
TEST(BackdropImageName, FrameNumberModulo46) {
    struct Case { uint16_t frame; const char* name; };
    constexpr Case cases[] = {{1, "1.kwi"},  {9, "9.kwi"},  {10, "10.kwi"}, {45, "45.kwi"},
                              {46, "0.kwi"}, {47, "1.kwi"}, {92, "0.kwi"},  {200, "16.kwi"}};
    for (const Case& c : cases) EXPECT_EQ(backdropImageName(c.frame), c.name) << "frame " << c.frame;
}

using DoubleBackdrop = BackdropBuffers;

TEST_F(DoubleBackdrop, TwiceTheSizeTwiceTheValue) {
    // A 160 x 100 source pattern in work[2]; the sum wraps in 8 bits, so many different values
    // appear.
    for (int o = 0; o < 16'000; ++o) (*work[2])[o] = static_cast<uint8_t>(o * 7 + o / 160);
    (*work[2])[160 * 50 + 80] = 200;
    (*work[1])[64'000] = 99;
    doubleBackdrop();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Each target pixel is twice the source pixel at (x / 2, y / 2), taken in 8 bits.
            const auto expected = static_cast<uint8_t>(2 * (*work[2])[160 * (y / 2) + x / 2]);
            ASSERT_EQ((*work[1])[at(x, y)], expected) << x << "," << y;
        }
    }
    // The 200 planted at source (80, 50) covers target columns 160..161 and rows 100..101, and
    // doubling it wraps: 400 - 256 = 144.
    for (auto [x, y] : {std::pair{160, 100}, {161, 100}, {160, 101}, {161, 101}}) {
        EXPECT_EQ((*work[1])[at(x, y)], 144) << "200 doubled, at " << x << "," << y;
    }
    // The byte just past the 64,000 picture bytes must be left alone.
    EXPECT_EQ((*work[1])[64'000], 99);
}

TEST(NameFaceColour, NearerIsBrighter) {
    struct Case { int16_t sum; uint8_t colour; };
    // The cases fit 128 minus the sum shifted right by 8 (rounding down), kept in 8 bits: -16,128
    // gives 128 + 63 = 191, 16,640 gives 128 - 65 = 63, and -32,768 gives 256, which wraps to 0.
    constexpr Case cases[] = {{-256, 129}, {-1, 129}, {0, 128}, {255, 128}, {256, 127},
                              {-16'128, 191}, {16'640, 63}, {-32'768, 0}, {32'767, 1}};
    for (const Case& c : cases) EXPECT_EQ(nameFaceColour(c.sum), c.colour) << "sum " << c.sum;
}

TEST(SortNameFaces, StableByDecreasingSum) {
    struct Case { const char* what; int lowKey, highKey; };
    constexpr Case cases[] = {
        {"all keys equal: numeric order", 0, 0},
        {"few distinct keys: many ties", -2, 2},
        {"the scene's range", -7'000, 7'000},
        {"sums wrap in 16 bits", -32'768, 32'767},
    };
    // A fixed seed makes the keys, and so any failure, the same on every run.
    std::mt19937 generator(1'234);
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> key(c.lowKey, c.highKey);
        for (auto& k : nameKey) k = static_cast<int16_t>(key(generator));
        sortNameFaces();

        // A face's sum is the three vertex keys added and then cut to 16 bits, so in the last case
        // it can wrap.
        auto sum = [](uint16_t t) {
            const auto& v = NameMesh.triangles[t];
            return static_cast<int16_t>(nameKey[v[0]] + nameKey[v[1]] + nameKey[v[2]]);
        };
        std::vector<uint16_t> expected(NameFaceCount);
        std::iota(expected.begin(), expected.end(), 0);
        // A stable sort of 0..n-1 is the reference: faces are sorted by decreasing sum, and faces
        // with equal sums stay in index order.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint16_t a, uint16_t b) { return sum(a) > sum(b); });
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), NameOrder.begin())) << c.what;
    }
}

namespace {

// The turn computed wide, as a reference: equal results mean no 16-bit product, sum or key
// wrapped for this mesh and this frame.
struct WideTurn {
    std::array<int32_t, NameVertexCount> x, y, key;
    int32_t scale;
};

WideTurn turnWide(uint16_t frame) {
    const double f = frame;
    // Each angle is rounded to float precision before its sine and cosine are taken.
    const double a1 = static_cast<float>(std::sin(f / 33) / 2 + std::numbers::pi);
    const double a2 = static_cast<float>(std::cos(f / 11) / 2 + std::numbers::pi);
    const double a3 = static_cast<float>(std::sin(f / 13) / 2);
    auto n = [](double v) { return static_cast<int32_t>(std::nearbyint(v)); };
    // Coefficients are 127 times the cosine or sine, rounded to nearest; each rotation then
    // divides by 127, truncating toward zero.
    const int32_t c1 = n(127 * std::cos(a1)), s1 = n(127 * std::sin(a1));
    const int32_t c2 = n(127 * std::cos(a2)), s2 = n(127 * std::sin(a2));
    const int32_t c3 = n(127 * std::cos(a3)), s3 = n(127 * std::sin(a3));
    WideTurn w;
    // Frame 1: cos(1/83) * cos(1/33) * 120 + 150 is about 269.9, which rounds to 270; frame 200:
    // about -0.744 * 0.976 * 120 + 150 = 62.9, which rounds to 63, as the test below expects.
    w.scale = n(std::cos(f / 83) * std::cos(f / 33) * 120 + 150);
    for (int i = 0; i < NameVertexCount; ++i) {
        // The model's y is halved before it is turned.
        const int32_t x = NameMesh.vertices[i][0], yh = NameMesh.vertices[i][1] / 2,
                      z = NameMesh.vertices[i][2];
        // Three turns in order, each mixing two axes: x with z, then x with the halved y, then z
        // with y. The final depth gives the key (times 70) and the perspective divisor (depth +
        // 200).
        const int32_t xa = (c1 * x - s1 * z) / 127, za = (c1 * z + s1 * x) / 127;
        const int32_t xb = (c2 * xa + s2 * yh) / 127, yb = (c2 * yh - s2 * xa) / 127;
        const int32_t yd = (c3 * za - s3 * yb) / 127, zd = (c3 * yb + s3 * za) / 127;
        w.key[i] = zd * 70;
        w.x[i] = xb * w.scale / (zd + 200) + 160;
        w.y[i] = yd * w.scale / (zd + 200) + 100;
    }
    return w;
}

}  // namespace

TEST(TurnName, ScaleSwellsAndShrinks) {
    turnName(1);
    EXPECT_EQ(nameScale, 270);
    turnName(200);
    EXPECT_EQ(nameScale, 63);
}

TEST(TurnName, NoWrapOverTheScene) {
    // Every frame of the scene, 1..200, must match the 32-bit reference exactly.
    for (uint16_t frame = 1; frame <= 200; ++frame) {
        turnName(frame);
        const WideTurn wide = turnWide(frame);
        ASSERT_EQ(nameScale, wide.scale) << "frame " << frame;
        for (int i = 0; i < NameVertexCount; ++i) {
            ASSERT_EQ(nameKey[i], wide.key[i]) << "frame " << frame << ", vertex " << i;
            ASSERT_EQ(nameScreenX[i], wide.x[i]) << "frame " << frame << ", vertex " << i;
            ASSERT_EQ(nameScreenY[i], wide.y[i]) << "frame " << frame << ", vertex " << i;
        }
    }
}

TEST(TurnName, DepthColoursStayMidRamp) {
    int lowest = 255, highest = 0;
    for (uint16_t frame = 1; frame <= 200; ++frame) {
        turnName(frame);
        for (uint16_t t = 0; t < NameFaceCount; ++t) {
            // The colours are gathered over every face of all 200 frames.
            const int colour = nameFaceColour(nameFaceSum(t));
            lowest = std::min(lowest, colour);
            highest = std::max(highest, colour);
        }
    }
    EXPECT_GE(lowest, 63);
    EXPECT_LE(highest, 192);
}

namespace {

// 46 pictures "0.kwi" .. "45.kwi" in a directory of their own; picture n is 160 x 100 pixels
// of value n + 1, so each frame's backdrop tells which file it came from.
class BackdropPictures {
public:
    BackdropPictures() {
        // The process id in the name keeps concurrent test runs from sharing a directory.
        dir_ = std::filesystem::temp_directory_path() / ("ktorv-backdrop-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        for (int n = 0; n < BackdropImageCount; ++n) {
            // 384 zero bytes come first, then (0x80 | run length, value) pairs: 125 runs of 127
            // and one of 125 make up the 16,000 pixels.
            std::vector<uint8_t> file(384, 0);
            for (int left = 16'000; left > 0; left -= 127) {
                file.push_back(static_cast<uint8_t>(0x80 | std::min(left, 127)));
                file.push_back(static_cast<uint8_t>(n + 1));
            }
            std::ofstream(dir_ / (std::to_string(n) + ".kwi"), std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        previous_ = std::filesystem::current_path();
        // The scene opens its pictures by bare name, so the current directory is switched there
        // until the destructor restores it and deletes the files.
        std::filesystem::current_path(dir_);
    }
    ~BackdropPictures() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_, previous_;
};

}  // namespace

TEST(BackdropScene, TwoHundredFramesOverTheLoadedPictures) {
    BackdropPictures pictures;
    std::vector<std::array<uint8_t, 64'000>> shown;
    std::array<uint8_t, 768> lastPalette{};
    bool recording = false;
    int sceneRefreshes = 0;
    bool inScene = false;
    {
        capture::CaptureOptions options;
        // A refresh is counted whenever the scene is running, but the screen and palette are
        // copied only while recording.
        options.onRefresh = [&](const capture::Refresh& r) {
            if (inScene) ++sceneRefreshes;
            if (!recording) return;
            shown.emplace_back();
            std::copy(r.screen.begin(), r.screen.end(), shown.back().begin());
            std::copy(r.palette.begin(), r.palette.end(), lastPalette.begin());
        };
        capture::CaptureSession session(std::move(options));
        setVideoMode(0x13);
        initToolkit(5);
        // Recording starts after this retrace, so the first shown entry is the screen from before
        // the scene's first frame.
        waitRetrace();
        recording = inScene = true;
        backdropScene();
        inScene = false;
        waitRetrace();  // the last frame's scan-out
        recording = false;
        doneToolkit(5);
        setVideoMode(0x03);
    }
    // The scene waits for exactly one retrace per frame.
    EXPECT_EQ(sceneRefreshes, 200);
    // Refresh 0 of the scene still shows what was there; frame f shows at refresh f.
    ASSERT_EQ(shown.size(), 201u);
    for (int frame = 1; frame <= 200; ++frame) {
        // Frame f shows picture f % 46, whose pixels are f % 46 + 1, doubled: for frame 47 that is
        // picture 1, value 4.
        const auto backdrop = static_cast<uint8_t>(2 * (frame % 46 + 1));
        const auto covered = std::count(shown[frame].begin(), shown[frame].end(), backdrop);
        // The backdrop colour must cover more than half of the screen but not all of it, since the
        // name is drawn over part.
        EXPECT_GT(covered, 32'000) << "frame " << frame << " shows picture " << frame % 46;
        EXPECT_LT(covered, 64'000) << "frame " << frame << " shows the name";
    }
    // The scene leaves a black-to-cyan ramp: no red, and green and blue both i / 4 in the 6-bit
    // range.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(lastPalette[3 * i], 0) << i;
        EXPECT_EQ(lastPalette[3 * i + 1], i >> 2) << i;
        EXPECT_EQ(lastPalette[3 * i + 2], i >> 2) << i;
    }
}

// The generated loop as the scene loads and doubles it: its colours stay out of the name's
// (56 .. 192 of the ramp, faces and edges), and it still moves and recedes into the dark.
TEST_F(DoubleBackdrop, GeneratedLoopKeepsOutOfTheNamesColours) {
    capture::CaptureSession session;
    const auto previous = std::filesystem::current_path();
    // The shipped pictures are read from the data directory by bare name; the previous directory
    // is restored once all are loaded.
    std::filesystem::current_path(KTORV_DATA_DIR);
    constexpr int NameDarkest = 56, NameBrightest = 192;
    std::vector<std::vector<uint8_t>> frames;
    // Frames 1..46 load pictures 1..45 and then 0, the full loop.
    for (uint16_t frame = 1; frame <= BackdropImageCount; ++frame) {
        loadImage(backdropImageName(frame), *work[2], 0, 16'000, 0, 0);  // 160 x 100
        doubleBackdrop();
        // Only the 64,000 picture bytes of the doubled frame are kept.
        frames.emplace_back(work[1]->begin(), work[1]->begin() + 64'000);
    }
    std::filesystem::current_path(previous);

    for (size_t f = 0; f < frames.size(); ++f) {
        const auto& p = frames[f];
        // 640 is 1% of the 64,000 pixels.
        const auto inName = std::count_if(p.begin(), p.end(), [](uint8_t v) { return v >= NameDarkest && v <= NameBrightest; });
        EXPECT_LE(inName, 640) << "picture " << (f + 1) % BackdropImageCount << ": more than 1% in the name's colours";
        const auto lit = std::count_if(p.begin(), p.end(), [](uint8_t v) { return v > NameBrightest; });
        EXPECT_GE(lit, 640) << "picture " << (f + 1) % BackdropImageCount << " has almost nothing lit";
        // Depth: the band round the horizon is darker than the floor at the camera's feet.
        auto meanOfRows = [&](int from, int to) {
            double sum = 0;
            for (int o = from * 320; o < to * 320; ++o) sum += p[o];
            return sum / ((to - from) * 320);
        };
        // Rows 90..109 hold the horizon band and rows 170..199 the floor nearest the camera.
        EXPECT_LT(meanOfRows(90, 110), meanOfRows(170, 200)) << "picture " << (f + 1) % BackdropImageCount;
        // Motion: every picture differs from the next, the last from the first too.
        const auto& next = frames[(f + 1) % frames.size()];
        // This counts the pixels that differ between neighbouring pictures; the sum is a long from
        // 0L, and 3,200 is 5% of the screen.
        const auto moved = std::inner_product(p.begin(), p.end(), next.begin(), 0L, std::plus<>(),
                                              [](uint8_t a, uint8_t b) { return long{a != b}; });
        EXPECT_GE(moved, 3'200) << "picture " << (f + 1) % BackdropImageCount << " to the next";
    }
}
