// The generated pictures, read back with the show's own loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assets/image.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Joins the name onto KTORV_DATA_DIR, so the files are found whatever the working directory is.
std::string dataFile(const std::string& name) { return (fs::path(KTORV_DATA_DIR) / name).string(); }

// SetUp puts the machine in graphics mode before starting the toolkit, and TearDown ends the
// toolkit with the same 5; every test reads pictures through the toolkit's work buffers.
struct GeneratedPictures : ::testing::Test {
    capture::CaptureSession session;
    void SetUp() override {
        setVideoMode(machine::ModeGraphics);
        initToolkit(5);
    }
    void TearDown() override { doneToolkit(5); }

    // Decodes count pixels of the named file into work[3], as a separate buffer.
    Bytes decode(const std::string& name, uint16_t count) {
        // Clearing first makes any byte the loader leaves unwritten read as 0, so a picture
        // decoded earlier cannot show through.
        fillBuffer(*work[3], 0);
        loadImage(dataFile(name), *work[3], 0, count, 0, 0);
        // The copy of the first count bytes stays the same when a later decode reuses work[3].
        return Bytes(work[3]->begin(), work[3]->begin() + count);
    }
};

TEST_F(GeneratedPictures, AllFilesFitTheLoader) {
    std::vector<std::string> names = {"indval.kwi", "mur.kwi"};
    // Backdrop frames 0.kwi to 45.kwi, the same 46 that BackdropLoopsWithoutASeam decodes.
    for (int n = 0; n < 46; ++n) names.push_back(std::to_string(n) + ".kwi");
    for (const auto& name : names) {
        ASSERT_TRUE(fs::exists(dataFile(name))) << name;
        const auto size = fs::file_size(dataFile(name));
        EXPECT_GT(size, 384u) << name;
        EXPECT_LE(size, 65'535u) << name;
    }
}

TEST_F(GeneratedPictures, IndvalIsAGreyPictureWhereTheLensSceneReadsIt) {
    // Decoded over its own file, as the show does it.
    fillBuffer(*work[4], 0);
    // This decode differs from decode() only in using work[4] and a last argument of 127 instead
    // of 0.
    loadImage(dataFile("indval.kwi"), *work[4], 0, 31'941, 0, 127);
    const Bytes decoded(work[4]->begin(), work[4]->begin() + 31'941);
    EXPECT_EQ(decoded, decode("indval.kwi", 31'941)) << "in place and separate decodes agree";

    // The picture: 189 rows of 168 from byte 142; nothing outside it.
    const auto first = decoded.begin() + 142, last = first + 189 * 168;
    // 142 + 189 × 168 = 31,894, so the 142 bytes before the picture and the 47 after it, up to
    // 31,941, must all be 0.
    EXPECT_TRUE(std::all_of(decoded.begin(), first, [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(last, decoded.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(first, last, [](uint8_t v) { return v <= 31; }));
    const std::set<uint8_t> levels(first, last);
    EXPECT_GE(levels.size(), 28u) << "smooth shading uses most of the 31 greys";
    // Of the 31,752 picture bytes, between 7,938 and 23,814 must be non-zero.
    const auto shown = std::count_if(first, last, [](uint8_t v) { return v != 0; });
    EXPECT_GT(shown, 189 * 168 / 4);
    EXPECT_LT(shown, 189 * 168 * 3 / 4) << "the plasma shows round the subject";
}

TEST_F(GeneratedPictures, WallGivesTheTunnelLightsInItsFarCentre) {
    const Bytes wall = decode("mur.kwi", 64'000);
    EXPECT_TRUE(std::all_of(wall.begin(), wall.end(), [](uint8_t v) { return v <= 127; }));
    // Doubled, only texels of 200 and more show in the far centre of the tunnel.
    const auto lights = std::count_if(wall.begin(), wall.end(), [](uint8_t v) { return v >= 100; });
    // Between 501 and 6,399 of the 64,000 texels may reach 100.
    EXPECT_GT(lights, 500);
    EXPECT_LT(lights, 64'000 / 10);
    const std::set<uint8_t> levels(wall.begin(), wall.end());
    EXPECT_GE(levels.size(), 64u);
}

TEST_F(GeneratedPictures, BackdropLoopsWithoutASeam) {
    std::vector<Bytes> frames;
    for (int n = 0; n < 46; ++n) frames.push_back(decode(std::to_string(n) + ".kwi", 16'000));
    // Mean absolute difference per byte between two frames; uint8_t values promote to int before
    // the subtraction, so std::abs sees the true signed difference. Frames differing by 2 in every
    // byte give 2.0.
    auto change = [&](int a, int b) {
        long sum = 0;
        for (size_t i = 0; i < 16'000; ++i) sum += std::abs(frames[a][i] - frames[b][i]);
        return static_cast<double>(sum) / 16'000;
    };
    double smallest = 1e9, largest = 0;
    // Checks the 45 steps 0→1 through 44→45 and keeps the smallest and largest change among them.
    for (int n = 0; n + 1 < 46; ++n) {
        EXPECT_TRUE(std::all_of(frames[n].begin(), frames[n].end(),
                                [](uint8_t v) { return v <= 127; }))
            << n;
        const double c = change(n, n + 1);
        smallest = std::min(smallest, c);
        largest = std::max(largest, c);
    }
    EXPECT_GT(smallest, 0.5) << "every frame moves on";
    const double wrap = change(45, 0);
    // With steps between 2.0 and 3.0, the 45→0 wrap must lie between 1.4 and 3.9.
    EXPECT_GE(wrap, smallest * 0.7);
    EXPECT_LE(wrap, largest * 1.3) << "frame 45 leads into frame 0 like any other step";
}

}  // namespace
